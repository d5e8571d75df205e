// File facility cases particular to Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

TEST(FilesWindows, AReadOnlyFileIsReplacedAndStaysReadOnly) {
  test::TempDir tmp;
  const fs::path target = tmp / "preferences.json";
  test::write_text(target, "old");
  // Without any write permission the file gets the Windows read-only attribute, which blocks a
  // plain replacement.
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(test::read_text(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_write, fs::perms::none);
  // Makes the file writable again, as the attribute can stop Windows from deleting it.
  fs::permissions(target, fs::perms::owner_all);
}

TEST(FilesWindows, FoldersAreNotFilesAndErrorsCarryTheCode) {
  test::TempDir tmp;
  EXPECT_EQ(read_file(tmp.path(), kStoreFileLimit).error(), kNotRegularFileText);
  const auto missing = read_file(tmp / "missing.json", kStoreFileLimit);
  ASSERT_FALSE(missing);
  // Only the ending is compared, because Windows words the text before it in the system's
  // language.
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
  // Our own pid is one that surely runs.
  EXPECT_TRUE(process_is_running(current_process_id()));
}

}  // namespace
}  // namespace tkw

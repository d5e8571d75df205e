#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

TEST(AtomicWrite, ReplacesWholeAndSweepsTemporariesLeftByAKilledWriter) {
  test::TempDir tmp;
  const fs::path target = tmp / "preferences.json";
  // What a process killed between creating and renaming its temporary leaves.
  test::write_text(tmp / ".preferences.json.k1ll3d00.tmp", "{\n  \"minimi");
  test::write_text(tmp / ".window-state.json.k1ll3d00.tmp", "{");  // another file's: kept
  test::write_text(tmp / ".preferences.json.notours", "x");        // not our pattern: kept

  ASSERT_TRUE(write_file_atomic(target, "new content"));
  EXPECT_EQ(test::read_text(target), "new content");
  EXPECT_FALSE(fs::exists(tmp / ".preferences.json.k1ll3d00.tmp"));
  EXPECT_TRUE(fs::exists(tmp / ".window-state.json.k1ll3d00.tmp"));
  EXPECT_TRUE(fs::exists(tmp / ".preferences.json.notours"));
}

TEST(AtomicWrite, FailsWithTheSystemTextAndLeavesNothingBehind) {
  test::TempDir tmp;
  const auto r = write_file_atomic(tmp / "missing-folder" / "preferences.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace tkw

// The local-file rule with Windows paths: a drive letter and either slash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "identity.h"
#include "schemes.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

TEST(LocalFilePathsWindows, DriveLetterPathsWithEitherSlashAndNothingElse) {
  // Either slash may follow the drive letter, the letter may be lower case, and the slashes may be
  // mixed.
  for (const char* p : {"C:\\Users\\u\\x.png", "C:/Users/u/x.png", "d:\\x.png", "C:/x\\y.png"}) {
    EXPECT_TRUE(is_local_absolute_path(p)) << p;
  }
  // "C:x.png" depends on the current folder of drive C, and "\x.png" on the current drive, so
  // neither is absolute. Server and device paths do not start with a drive letter and are refused
  // as well.
  for (const char* p : {"/x.png", "\\x.png", "C:x.png", "x.png", "\\\\server\\share\\x.png",
                        "//server/share/x.png", "\\\\?\\C:\\x.png", "\\\\.\\PhysicalDrive0", ""}) {
    EXPECT_FALSE(is_local_absolute_path(p)) << p;
  }
}

TEST(LocalFilePathsWindows, TheDataFolderIsServedThroughEitherSlashAndDotDotIsRefused) {
  test::TempDir tmp;
  const fs::path data = tmp / "dev.quarn.tockwell";
  test::write_text(data / "custom-background.png", std::string("\x89PNG\r\n\x1A\n", 8) + "x");
  test::write_text(tmp / "outside.png", "secret");
  const auto get = [&](const std::string& path) {
    const std::string url = local_file_url(path);
    return answer_local_file(url.substr(std::string_view(identity::kLocalFileUrlPrefix).size() - 1),
                             data);
  };
  const std::string back = (data / "custom-background.png").string();
  const std::string forward = (data / "custom-background.png").generic_string();
  // Makes sure that the two spellings really differ. Without a backslash in the first, both
  // requests below would test the same text.
  ASSERT_NE(back.find('\\'), std::string::npos);
  EXPECT_EQ(get(back).status, 200);
  EXPECT_EQ(get(forward).status, 200);
  EXPECT_EQ(get(back).content_type, "image/png");
  EXPECT_EQ(get((data / ".." / "outside.png").string()).status, 403);
  EXPECT_EQ(get(data.generic_string() + "/../outside.png").status, 403);
  // The path would end inside the folder, and "sub" does not exist, yet the answer is 403 and not
  // 404: the ".." is refused before the file is looked for.
  EXPECT_EQ(get((data / "sub" / ".." / "custom-background.png").string()).status, 403);
  EXPECT_EQ(get((tmp / "outside.png").string()).status, 403);
  EXPECT_EQ(get((data / "missing.png").string()).status, 404);
  EXPECT_EQ(get("\\\\server\\share\\x.png").status, 403);
}

}  // namespace
}  // namespace tkw

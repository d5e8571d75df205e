// Local-file scheme cases that need POSIX: FIFOs, links, '/'-rooted paths.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "schemes.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The tree holds files to serve inside `data` and files to refuse beside it. One sibling folder's
// name begins with the data folder's whole name, so comparing paths as plain text prefixes would
// let it through.
class LocalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(data / "pic.png", png_bytes);
    test::write_text(data / "sub/deep.jpg", "\xFF\xD8\xFF\xE0 jpeg body");
    test::write_text(data / "disguised.txt", png_bytes);
    test::write_text(data / "look.css", "body{}");
    test::write_text(data / "blob.xyz", "plain");
    // The length is given because the bytes contain NULs: 6 for the signature, 4 for the two sizes
    // and 4 dots make 14.
    test::write_text(data / "anim.gif", std::string("GIF89a\x10\x00\x10\x00....", 14));  // 16 x 16
    test::write_text(data / "photo.webp", "RIFF\x10\0\0\0WEBPVP8 ");
    test::write_text(data / "héllo wörld.bmp", "BM.......");
    test::write_text(tmp / "dev.quarn.tockwell-evil/secret.png", png_bytes);
    test::write_text(tmp / "outside.png", png_bytes);
    fs::create_symlink(tmp / "outside.png", data / "escape.png");
    // Leads to the data folder's parent, so "up/outside.png" looks like a path inside but ends
    // outside.
    fs::create_symlink(tmp.path(), data / "up");
    fs::create_symlink(data / "pic.png", data / "alias.png");
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);  // opening it blocking would hang
    fs::create_symlink("/dev/zero", data / "zero.png");  // reading it whole would never end
  }

  SchemeResponse get(const fs::path& absolute) {
    const std::string url = local_file_url(absolute.string());
    return answer_local_file(url.substr(std::string("asset://localhost").size()), data);
  }

  // Declared before data, whose initialiser uses it.
  test::TempDir tmp;
  fs::path data = tmp / "dev.quarn.tockwell";
  std::string png_bytes = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of the picture";
};

TEST_F(LocalFile, ServesFilesInsideTheFolderTypedBySignatureThenExtension) {
  // The signature wins over the extension: disguised.txt holds PNG bytes and is served as
  // image/png. look.css has no known signature, so its extension decides, and blob.xyz matches
  // neither and gets the general type.
  const std::pair<fs::path, const char*> cases[] = {
      {data / "pic.png", "image/png"},
      {data / "sub/deep.jpg", "image/jpeg"},
      {data / "disguised.txt", "image/png"},
      {data / "look.css", "text/css"},
      {data / "blob.xyz", "application/octet-stream"},
      {data / "anim.gif", "image/gif"},
      {data / "photo.webp", "image/webp"},
      {data / "héllo wörld.bmp", "image/bmp"},
      {data / "alias.png", "image/png"},  // a link that stays inside
      {data / "./sub//deep.jpg", "image/jpeg"},
  };
  for (const auto& [file, type] : cases) {
    SCOPED_TRACE(file.string());
    const SchemeResponse r = get(file);
    const std::string body = test::read_text(file);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, type);
    EXPECT_EQ(r.body, body);
    // Compares the whole list, so the order counts and an additional header fails the test.
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", type},
                                  {"Content-Length", std::to_string(body.size())},
                                  {"Access-Control-Allow-Origin", "tockwell://localhost"}}));
  }
}

TEST_F(LocalFile, RefusesEverythingOutsideTheFolderAndMissingFiles) {
  const std::string d = data.string();
  // The first "/" ends the host part and the absolute path follows it, hence the double slash.
  // Paths that are not absolute or lead outside give 403, while paths inside that name nothing
  // servable give 404. The row with %2E%2E needs the ".." check to run on the decoded path, and a
  // link counts by where it leads.
  const std::pair<std::string, int> cases[] = {
      // a ".." component is refused even when the result would be inside
      {"/" + d + "/sub/../pic.png", 403},
      {"/%2F" + d.substr(1) + "%2Fsub%2F%2E%2E%2Fpic.png", 403},
      {"/" + d + "/../outside.png", 403},
      {"/" + d + "/..", 403},
      {"/" + tmp.path().string() + "/outside.png", 403},
      {"/" + tmp.path().string() + "/dev.quarn.tockwell-evil/secret.png", 403},
      {"/" + d + "/escape.png", 403},  // symlink leading out
      {"/" + d + "/up/outside.png", 403},
      {"/etc/passwd", 403},
      {"/relative/pic.png", 403},
      {"/" + d + "/pic.png%00.txt", 403},
      {"", 403},
      {"/" + d + "/missing.png", 404},
      {"/" + d + "/sub/missing/deeper.png", 404},
      {"/" + d + "/pic.png/x", 404},
      {"/" + d + "/sub", 404},  // folders are not served
      {"/" + d, 404},
      {"/" + d + "/pipe", 404},  // not a regular file
      {"/" + d + "/zero.png", 403},  // a link to /dev/zero leads out
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    const SchemeResponse r = answer_local_file(path, data);
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(LocalFile, DataFolderGivenThroughALinkStillScopesByItsTarget) {
  // The URL names the real folder while the scope is given as a link to it. The two texts differ,
  // so the match works only when the link is resolved. The last check shows that resolving it does
  // not widen the scope to the parent.
  fs::create_symlink(data, tmp / "link-to-data");
  EXPECT_EQ(get(data / "pic.png").status, 200);
  const SchemeResponse r = answer_local_file(local_file_url((data / "pic.png").string()).substr(17),
                                             tmp / "link-to-data");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(answer_local_file(local_file_url((tmp / "outside.png").string()).substr(17),
                              tmp / "link-to-data")
                .status,
            403);
}

TEST(LocalFilePaths, OnlyRootedPathsAreAbsoluteHere) {
  EXPECT_TRUE(is_local_absolute_path("/home/u/x.png"));
  // A drive letter means nothing on POSIX, where such a name is an ordinary relative path.
  for (const char* p : {"C:/x.png", "C:\\x.png", "relative/x.png", ""}) {
    EXPECT_FALSE(is_local_absolute_path(p)) << p;
  }
}

}  // namespace
}  // namespace tkw

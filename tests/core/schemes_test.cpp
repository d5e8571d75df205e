#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assets.h"
#include "identity.h"
#include "schemes.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(AppScheme, EveryPathAnswersWithItsAssetOrTheDocument) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/styles.css?v=1", "/styles.css"},
      {"/renderer.js#top", "/renderer.js"},
      {"/renderer.js?a=b#c", "/renderer.js"},
      {"/%73tyles.css", "/styles.css"},
      {"/assets/tkw-icon.png", "/assets/tkw-icon.png"},
      {"/assets/tkw-icon.ico", "/assets/tkw-icon.ico"},
      {"/index", "/index.html"},
      {"/assets", "/index.html"},
      {"/Styles.css", "/index.html"},
      {"/styles.css/", "/index.html"},
      {"/../styles.css", "/index.html"},
      {"/caf%C3%A9%20x", "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SchemeResponse r = answer_app_scheme(c.path);
    std::string type;
    for (const auto& f : embedded_files()) {
      if (f.key == c.key) type = std::string(f.content_type);
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, type);
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", type},
                                  {"Access-Control-Allow-Origin", "tockwell://localhost"}}));
    EXPECT_TRUE(r.body == *load_embedded(c.key));
  }
}

TEST(SchemeRequests, WholeUrlsOfTheSchemesOriginAreAnsweredAndOthersAre404) {
  const std::string app = identity::kAppOrigin;
  EXPECT_EQ(answer_app_request(app).body, *load_embedded("/index.html"));
  EXPECT_EQ(answer_app_request(app + "?x").body, *load_embedded("/index.html"));
  EXPECT_EQ(answer_app_request(app + "/styles.css?v=2#a").body, *load_embedded("/styles.css"));
  const std::string prefix = identity::kLocalFileUrlPrefix;
  const std::string local = prefix.substr(0, prefix.size() - 1);
  for (const std::string& url : {app + ".evil/index.html", app + ":8080/", app + "@x/",
                                 local + "/index.html", std::string("https://localhost/"),
                                 std::string()}) {
    const SchemeResponse r = answer_app_request(url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_TRUE(r.body.empty()) << url;
  }

  test::TempDir tmp;
  test::write_text(tmp / "pic.png", "BM");
  const std::string pic = local_file_url((tmp / "pic.png").string());
  EXPECT_EQ(answer_local_file_request(pic, &tmp.path()).body, "BM");
  EXPECT_EQ(answer_local_file_request(pic, nullptr).status, 403);  // no folder yet
  EXPECT_EQ(answer_local_file_request(app + pic.substr(local.size()), &tmp.path()).status, 404);
  EXPECT_EQ(answer_local_file_request(local + ".evil" + pic.substr(local.size()), &tmp.path()).status,
            404);
}

TEST(PercentDecode, DecodesBytesAndRepairsInvalidUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"%2Fhome%2Fu%2Fa%20b.png", "/home/u/a b.png"},
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"%zz%4", "%zz%4"},  // not escapes: kept
      {"100%", "100%"},
      {"a+b", "a+b"},                                         // "+" is not a space in a path
      {"%FF", "\xEF\xBF\xBD"},                                // invalid UTF-8 -> U+FFFD
      {"%C3", "\xEF\xBF\xBD"},                                // truncated sequence
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"%E2%82%ACx%E2%82",
       "\xE2\x82\xAC"
       "x\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(LocalFileUrl, EncodesLikeEncodeUriComponentAndDecodesBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.local/share/dev.quarn.tockwell/custom-background.png",
       "asset://localhost/"
       "%2Fhome%2Fu%2F.local%2Fshare%2Fdev.quarn.tockwell%2Fcustom-background.png"},
      {"/tmp/My Pictures/Öl (1)!~*'.jpg",
       "asset://localhost/%2Ftmp%2FMy%20Pictures%2F%C3%96l%20(1)!~*'.jpg"},
      {"C:\\Users\\x y\\a#b?c&d=e+f%g.png",
       "asset://localhost/C%3A%5CUsers%5Cx%20y%5Ca%23b%3Fc%26d%3De%2Bf%25g.png"},
  };
  for (const auto& [path, url] : cases) {
    EXPECT_EQ(local_file_url(path), url);
    EXPECT_EQ(
        percent_decode(std::string_view(url).substr(std::string_view("asset://localhost/").size())),
        path);
  }
}

class LocalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(data / "pic.png", png_bytes);
    test::write_text(data / "sub/deep.jpg", "\xFF\xD8\xFF\xE0 jpeg body");
    test::write_text(data / "disguised.txt", png_bytes);
    test::write_text(data / "look.css", "body{}");
    test::write_text(data / "blob.xyz", "plain");
    test::write_text(data / "anim.gif", "GIF89a....");
    test::write_text(data / "photo.webp", "RIFF\x10\0\0\0WEBPVP8 ");
    test::write_text(data / "héllo wörld.bmp", "BM.......");
    test::write_text(tmp / "dev.quarn.tockwell-evil/secret.png", png_bytes);
    test::write_text(tmp / "outside.png", png_bytes);
    fs::create_symlink(tmp / "outside.png", data / "escape.png");
    fs::create_symlink(tmp.path(), data / "up");
    fs::create_symlink(data / "pic.png", data / "alias.png");
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);  // opening it blocking would hang
  }

  SchemeResponse get(const fs::path& absolute) {
    const std::string url = local_file_url(absolute.string());
    return answer_local_file(url.substr(std::string("asset://localhost").size()), data);
  }

  test::TempDir tmp;
  fs::path data = tmp / "dev.quarn.tockwell";
  std::string png_bytes = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of the picture";
};

TEST_F(LocalFile, ServesFilesInsideTheFolderTypedBySignatureThenExtension) {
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
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", type},
                                  {"Content-Length", std::to_string(body.size())},
                                  {"Access-Control-Allow-Origin", "tockwell://localhost"}}));
  }
}

TEST_F(LocalFile, RefusesEverythingOutsideTheFolderAndMissingFiles) {
  const std::string d = data.string();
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
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    const SchemeResponse r = answer_local_file(path, data);
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(LocalFile, DataFolderGivenThroughALinkStillScopesByItsTarget) {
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

}  // namespace
}  // namespace tkw

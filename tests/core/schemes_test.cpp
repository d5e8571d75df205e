/*
 * Checks how request paths and URLs become responses, both for the app's embedded files and for
 * files in a data folder. Some tests pass only the part after the origin, and others pass whole
 * URLs, so the origin check is covered too. The decoding and URL-building tests cover the text
 * conversion that local-file requests depend on. The last test reads real files from a temporary
 * folder, a small one whole and a large one as a head plus a reader for the rest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assets.h"
#include "identity.h"
#include "picture_header.h"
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
  // The query and fragment are cut off and escapes decoded before the lookup: "/%73tyles.css"
  // becomes "/styles.css". A path that matches no key exactly, through its case, a trailing slash
  // or "..", gets the document with status 200, not a 404.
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
    // Taken from the embedded table, so the test follows the type recorded there.
    std::string type;
    for (const auto& f : embedded_files()) {
      if (f.key == c.key) type = std::string(f.content_type);
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, type);
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", type},
                                  {"Access-Control-Allow-Origin", identity::kAppOrigin}}));
    // Compared as a bool, so a failure does not print the whole asset.
    EXPECT_TRUE(r.body == *load_embedded(c.key));
  }
}

TEST(SchemeRequests, WholeUrlsOfTheSchemesOriginAreAnsweredAndOthersAre404) {
  const std::string app = identity::kAppOrigin;
  EXPECT_EQ(answer_app_request(app).body, *load_embedded("/index.html"));
  EXPECT_EQ(answer_app_request(app + "?x").body, *load_embedded("/index.html"));
  EXPECT_EQ(answer_app_request(app + "/styles.css?v=2#a").body, *load_embedded("/styles.css"));
  const std::string prefix = identity::kLocalFileUrlPrefix;
  // Drops the prefix's final "/", so local is the bare origin and pic.substr(local.size()) begins
  // with the slash.
  const std::string local = prefix.substr(0, prefix.size() - 1);
  // The origin must end where its text ends. ".evil", ":8080" and "@x" all continue the host part,
  // so these URLs belong to another origin although they start with the same characters.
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
  // Each handler answers only for its own origin: a valid file path under the app's origin is a
  // 404 here.
  EXPECT_EQ(answer_local_file_request(app + pic.substr(local.size()), &tmp.path()).status, 404);
  EXPECT_EQ(answer_local_file_request(local + ".evil" + pic.substr(local.size()), &tmp.path()).status,
            404);

  // One handler for both origins (WebView2's) goes by the URL's origin.
  EXPECT_EQ(answer_request(pic, &tmp.path()).body, "BM");
  // A missing folder gives 403, which shows that the request reached the local-file side. A URL of
  // neither origin gives 404.
  EXPECT_EQ(answer_request(pic, nullptr).status, 403);
  EXPECT_EQ(answer_request(app + "/styles.css", &tmp.path()).body, *load_embedded("/styles.css"));
  EXPECT_EQ(answer_request(local + ".evil" + pic.substr(local.size()), &tmp.path()).status, 404);
}

TEST(PercentDecode, DecodesBytesAndRepairsInvalidUtf8) {
  // The number of replacement characters matters. The cut-off pair E2 82 is the start of a valid
  // sequence and becomes one U+FFFD, while in ED A0 80 no byte fits with the next, so each of the
  // three gets its own.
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

// After the platform's prefix ("asset://localhost/", "http://asset.localhost/").
TEST(LocalFileUrl, EncodesLikeEncodeUriComponentAndDecodesBack) {
  // Slashes are encoded too, so the whole path is one URL segment. A space becomes %20, never "+",
  // and a letter outside ASCII is encoded by its UTF-8 bytes: "Ö" gives %C3%96.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.local/share/dev.quarn.tockwell/custom-background.png",
       "%2Fhome%2Fu%2F.local%2Fshare%2Fdev.quarn.tockwell%2Fcustom-background.png"},
      {"/tmp/My Pictures/Öl (1)!~*'.jpg", "%2Ftmp%2FMy%20Pictures%2F%C3%96l%20(1)!~*'.jpg"},
      {"C:\\Users\\x y\\a#b?c&d=e+f%g.png",
       "C%3A%5CUsers%5Cx%20y%5Ca%23b%3Fc%26d%3De%2Bf%25g.png"},
  };
  for (const auto& [path, encoded] : cases) {
    EXPECT_EQ(local_file_url(path), std::string(identity::kLocalFileUrlPrefix) + encoded);
    // The way back is exact because "%" itself is encoded: "f%g" travels as "f%25g".
    EXPECT_EQ(percent_decode(encoded), path);
  }
}

// The local-file scheme on whatever system runs the tests, with its own
// absolute paths (a drive letter on Windows).
TEST(LocalFileAnywhere, ServesSmallFilesWholeAndLargeOnesInPieces) {
  test::TempDir tmp;
  const fs::path data = tmp / "dev.quarn.tockwell";
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "body";
  // 12 bytes of PNG start plus 1048576 + 12345 of filler make 1060933 bytes. The different last
  // byte shows that the end of the file really arrived.
  std::string large = png + std::string((std::size_t{1} << 20) + 12345, 'x');
  large.back() = 'z';
  test::write_text(data / "small.png", png);
  test::write_text(data / "large.png", large);
  test::write_text(tmp / "outside.png", png);
  const auto get = [&](const fs::path& file) {
    const std::string url = local_file_url(file.string());
    // The prefix ends with "/", and taking one character less keeps that slash at the start of the
    // path.
    return answer_local_file(url.substr(std::string_view(identity::kLocalFileUrlPrefix).size() - 1),
                             data);
  };

  SchemeResponse small = get(data / "small.png");
  ASSERT_EQ(small.status, 200);
  EXPECT_EQ(small.body, png);
  // No reader means that the body is already complete.
  EXPECT_FALSE(small.rest);

  SchemeResponse r = get(data / "large.png");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/png");
  EXPECT_LE(r.body.size(), kPictureHeaderScan);  // only the head is in memory
  ASSERT_TRUE(r.rest);
  EXPECT_EQ(r.body.size() + r.rest_size, large.size());
  // The header must announce the whole file, not just the head that is in the body.
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Content-Length",
                                                                std::to_string(large.size())}));
  // Starts from the head, so the result matches only if the reader carries on where the head
  // stopped. The loop ends at a failed read or at a count of zero, and each round appends only the
  // bytes that were read.
  std::string whole = r.body;
  std::string piece(4096, '\0');
  for (auto n = r.rest->read(piece.data(), piece.size()); n && n.value() > 0;
       n = r.rest->read(piece.data(), piece.size())) {
    whole.append(piece, 0, n.value());
  }
  EXPECT_TRUE(whole == large);

  EXPECT_EQ(get(tmp / "outside.png").status, 403);
  EXPECT_EQ(get(data / "missing.png").status, 404);
  // The file exists, but the ".." alone is enough for 403.
  EXPECT_EQ(get(data / ".." / "outside.png").status, 403);
}

}  // namespace
}  // namespace tkw

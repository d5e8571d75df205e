/*
 * Stores and clears background pictures in a temporary data folder and checks which copies remain,
 * what they hold and which error text comes back. A store first copies the chosen file to
 * custom-background with the lower-case extension and then deletes the copies with other
 * extensions, so a failed deletion leaves the new copy beside old ones. The returned name and path
 * are also followed through the JSON reply and the local-file scheme that serves the picture.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "background.h"
#include "files.h"
#include "os_errors.h"
#include "picture_store_fixture.h"
#include "schemes.h"
#include "temp_dir.h"
#include "text.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using test::PictureStore;

// A dot at index 0 starts a hidden name and not an extension, so ".png" has none, while in "..png"
// the last dot is at index 1 and gives "png". "name." has an extension that is empty, which
// differs from having none.
TEST(FileExtension, LastDotRules) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Sunset.JPG", "JPG"},   {"archive.tar.gif", "gif"}, {".png", std::nullopt}, {"name.", ""},
      {"noext", std::nullopt}, {"..png", "png"},           {"", std::nullopt},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(file_extension(name), ext) << name;
}


TEST_F(PictureStore, StoresUnderTheLowerCaseExtensionAndKeepsTheChosenName) {
  auto r = store_background(data(), picture("Sunset.JPG", "sunset"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().name, "Sunset.JPG");
  EXPECT_EQ(r.value().path, stored("jpg").string());
  EXPECT_EQ(test::read_text(stored("jpg")), "sunset");
  EXPECT_EQ(stored_names(), std::vector<std::string>{"custom-background.jpg"});
  EXPECT_EQ(test::read_text(pictures() / "Sunset.JPG"), "sunset");  // source untouched
}

// Beyond ASCII in the picture's name and in the data folder's path (a
// Windows user name): the copy is made, the name and the path come back as
// UTF-8, and the path's local-file URL serves the copy.
TEST(PictureStoreNames, ANonAsciiPictureIsStoredNamedAndServedByItsUrl) {
  test::TempDir tmp;
  const fs::path data = tmp / path_from_utf8("D\xC3\xA4ten \xE6\x98\xA5");
  fs::create_directories(data);
  const std::string name = "Fr\xC3\xBChling \xE6\x98\xA5.jpg";
  const fs::path source = tmp / path_from_utf8(name);
  // Not valid UTF-8, so any text conversion between the source file and the served body would
  // show.
  const std::string jpeg = "\xFF\xD8\xFF spring";
  test::write_text(source, jpeg);

  auto r = store_background(data, source);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().name, name);
  // The returned path is UTF-8 text, while a native path may use another encoding, as on Windows;
  // it is converted back before comparing.
  EXPECT_EQ(path_from_utf8(r.value().path), data / "custom-background.jpg");
  EXPECT_NE(background_json(r.value()).find(name), std::string::npos);
  EXPECT_EQ(test::read_text(data / "custom-background.jpg"), jpeg);

  const SchemeResponse served = answer_local_file_request(local_file_url(r.value().path), &data);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "image/jpeg");
  EXPECT_EQ(served.body, jpeg);
}

TEST_F(PictureStore, ANewExtensionReplacesTheOldCopyAndTheSameExtensionOverwritesInPlace) {
  ASSERT_TRUE(store_background(data(), picture("a.png", "first")).ok());
  auto jpeg = store_background(data(), picture("b.jpeg", "second"));
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(stored_names(), std::vector<std::string>{"custom-background.jpeg"});

  // The extension is compared in lower case, so JPEG lands on the existing jpeg copy and replaces
  // its content. It is not shortened to jpg.
  auto one = store_background(data(), picture("c.JPEG", "third"));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().path, jpeg.value().path);
  EXPECT_EQ(test::read_text(stored("jpeg")), "third");
  EXPECT_EQ(stored_names(), std::vector<std::string>{"custom-background.jpeg"});
}

TEST_F(PictureStore, ArchiveTarGifIsAGif) {
  auto r = store_background(data(), picture("archive.tar.gif", "gif"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().path, stored("gif").string());
}

TEST_F(PictureStore, ReadOnlyCopiesAreRemovedToo) {
  test::write_text(stored("webp"), "w");
  // Windows refuses to delete a file marked read-only, whereas POSIX looks at the folder's
  // permissions; the old copy has to go on both.
  fs::permissions(stored("webp"), fs::perms::owner_read);
  ASSERT_TRUE(store_background(data(), picture("p.bmp", "b")).ok());
  EXPECT_EQ(stored_names(), std::vector<std::string>{"custom-background.bmp"});
}

TEST_F(PictureStore, TheNewCopyIsMadeFirstAndAFailedDeletionStopsTheSweep) {
  test::write_text(stored("png"), "p");
  fs::create_directory(stored("jpg"));  // unlink fails on a folder, also for root
  test::write_text(stored("webp"), "w");
  auto r = store_background(data(), picture("x.gif", "g"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), test::os_text(test::kErrDeleteFolder));
  // The sweep removed png, then failed on the jpg folder and never reached webp. The new gif
  // stays, so the user's choice is kept although the call reports an error.
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"custom-background.gif",
                                                      "custom-background.jpg",
                                                      "custom-background.webp"}));
  EXPECT_EQ(test::read_text(stored("gif")), "g");

  // With nullopt no extension is spared. The clear stops at the same folder, which is why webp
  // survives again.
  auto cleared = remove_stored_backgrounds(data(), std::nullopt);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), test::os_text(test::kErrDeleteFolder));
  EXPECT_TRUE(fs::exists(stored("webp")));
}

TEST_F(PictureStore, CopyFailuresReportTheSystemText) {

  // The store does not create a missing data folder; the copy fails and the system's text is
  // returned.
  auto gone = store_background(tmp / "no-such-folder", picture("a.png", "x"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), test::os_text(test::kErrNoSuchFolder));
}

TEST(BackgroundJson, CompactWithEscapesAndRepairedUtf8) {
  EXPECT_EQ(background_json({"Sun \"set\".jpg", "/d/custom-background.jpg", "asset://x"}),
            R"({"name":"Sun \"set\".jpg","path":"/d/custom-background.jpg","url":"asset://x"})");
  // The lone FF byte becomes U+FFFD, written as EF BF BD, so the reply stays valid JSON. The valid
  // ö is kept as it is and the newline is escaped.
  EXPECT_EQ(background_json({"ö\n", "/d\xFF/x.png", "asset://x"}),
            "{\"name\":\"ö\\n\",\"path\":\"/d\xEF\xBF\xBD/x.png\",\"url\":\"asset://x\"}");
}

}  // namespace
}  // namespace tkw

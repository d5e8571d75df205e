// Picture store cases that need POSIX: FIFOs, device links, symbolic links,
// names a POSIX file system keeps apart or as they are (case, trailing
// spaces, bytes that are not UTF-8).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "background.h"
#include "files.h"
#include "picture_store_fixture.h"
#include "schemes.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

class PosixPictureStore : public test::PictureStore {};

TEST_F(PosixPictureStore, AChoiceThatCannotBeCopiedKeepsThePictureTheUserHas) {
  test::write_text(stored("png"), "the user's picture");
  ASSERT_EQ(::mkfifo((pictures() / "fifo.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", pictures() / "zero.png");
  fs::create_directory(pictures() / "folder.gif");
  test::write_text(pictures() / "huge.webp", "");
  fs::resize_file(pictures() / "huge.webp", kPictureFileLimit + 1);  // sparse
  const std::pair<const char*, const char*> cases[] = {
      {"vanished.png", "No such file or directory (os error 2)"},
      {"vanished.jpg", "No such file or directory (os error 2)"},
      {"fifo.jpg", kNotAPictureFileText},
      {"zero.png", kNotAPictureFileText},
      {"folder.gif", kNotAPictureFileText},
      {"huge.webp", kPictureTooLargeText},
  };
  for (const auto& [name, error] : cases) {
    auto r = store_background(data(), pictures() / name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), error) << name;
    EXPECT_EQ(stored_names(), std::vector<std::string>{"custom-background.png"}) << name;
    EXPECT_EQ(test::read_text(stored("png")), "the user's picture") << name;
  }
}

TEST_F(PosixPictureStore, UnsupportedNamesTouchNoFile) {
  test::write_text(stored("png"), "kept");
  for (const char* name : {"notes.txt", ".png", "name.", "noext", "image.pngx", "pic.PnG "}) {
    auto r = store_background(data(), picture(name, "x"));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Unsupported image format.") << name;
  }
  EXPECT_EQ(stored_names(), std::vector<std::string>{"custom-background.png"});
  EXPECT_EQ(test::read_text(stored("png")), "kept");

  // A non-UTF-8 extension is refused too; a non-UTF-8 stem is fine.
  EXPECT_FALSE(store_background(data(), picture("x.pn\xFF", "x")).ok());
  auto r = store_background(data(), picture("\xFF\xFE.gif", "g"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().name, "Background image");
}

TEST_F(PosixPictureStore, ChoosingTheStoredCopyItselfCopiesNothingAndRemovesTheOthers) {
  test::write_text(stored("png"), "picture");
  test::write_text(stored("gif"), "other");
  for (const fs::path& chosen : {stored("png"), data() / "." / "custom-background.png"}) {
    auto r = store_background(data(), chosen);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().name, "custom-background.png");
    EXPECT_EQ(test::read_text(stored("png")), "picture");
  }
  EXPECT_EQ(stored_names(), std::vector<std::string>{"custom-background.png"});

  // Reached through a link to the stored copy: still not copied onto itself.
  fs::create_symlink(stored("png"), pictures().parent_path() / "link.png");
  ASSERT_TRUE(store_background(data(), pictures().parent_path() / "link.png").ok());
  EXPECT_EQ(test::read_text(stored("png")), "picture");
}

TEST_F(PosixPictureStore, ClearRemovesEveryCopyAndSucceedsWhenNothingIsStored) {
  EXPECT_TRUE(remove_stored_backgrounds(data(), std::nullopt).ok());
  for (std::string_view ext : kImageExtensions) test::write_text(stored(std::string(ext)), "x");
  test::write_text(data() / "custom-background.PNG", "not ours");
  test::write_text(data() / "preferences.json", "{}");
  EXPECT_TRUE(remove_stored_backgrounds(data(), std::nullopt).ok());
  EXPECT_EQ(stored_names(),
            (std::vector<std::string>{"custom-background.PNG", "preferences.json"}));
}

}  // namespace
}  // namespace tkw

namespace tkw {
namespace {

// A data folder whose path is not UTF-8 (a Latin-1 user name, legal on
// Linux): the copy is made, its URL carries the path's own bytes, and the
// local-file scheme decodes them back to the same file.
TEST(PictureStoreBytes, APathThatIsNotUtf8IsCarriedAsBytesEndToEnd) {
  test::TempDir tmp;
  const fs::path data = tmp / "J\xF6rg" / "dev.quarn.tockwell";  // "Jörg" in Latin-1
  fs::create_directories(data);
  const fs::path source = tmp / "Fr\xFChling.png";
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "spring";
  test::write_text(source, png);

  auto r = store_background(data, source);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().name, "Background image");
  EXPECT_NE(r.value().url.find("J%F6rg"), std::string::npos) << r.value().url;
  EXPECT_NE(background_json(r.value()).find("\"url\":\"" + r.value().url + "\""), std::string::npos);

  const SchemeResponse served = answer_local_file_request(r.value().url, &data);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, png);
  // The bytes are the path: the same name in UTF-8 is another file.
  EXPECT_EQ(answer_local_file_request(local_file_url((tmp / "J\xC3\xB6rg" / "dev.quarn.tockwell" /
                                                      "custom-background.png").string()),
                                      &data)
                .status,
            403);
}

}  // namespace
}  // namespace tkw

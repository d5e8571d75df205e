// Picture store cases that need POSIX: FIFOs and device links.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "background.h"
#include "files.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

class HostilePictures : public ::testing::Test {
 protected:
  fs::path data() const { return tmp / "data"; }
  fs::path pictures() const { return tmp / "Pictures"; }
  fs::path stored(const std::string& ext) const { return data() / ("custom-background." + ext); }
  std::vector<std::string> stored_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void SetUp() override {
    fs::create_directories(data());
    fs::create_directories(pictures());
  }
  test::TempDir tmp;
};

TEST_F(HostilePictures, AChoiceThatCannotBeCopiedKeepsThePictureTheUserHas) {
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

}  // namespace
}  // namespace tkw

/*
 * Compares the embedded page files with the page folder that the build names in TKW_PAGE_DIR: the
 * table of keys and types, the decompressed bytes and the raw window icon. Adding or renaming a
 * page file means changing the expected table too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets.h"
#include "temp_dir.h"

namespace tkw {
namespace {

const std::filesystem::path kPageDir = TKW_PAGE_DIR;

TEST(EmbeddedAssets, TableHoldsExactlyTheFivePageFilesSortedWithTheirTypes) {
  std::vector<std::pair<std::string, std::string>> table;
  for (const auto& f : embedded_files()) table.emplace_back(f.key, f.content_type);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"/assets/tkw-icon.ico", "image/vnd.microsoft.icon"},
      {"/assets/tkw-icon.png", "image/png"},
      {"/index.html", "text/html"},
      {"/renderer.js", "text/javascript"},
      {"/styles.css", "text/css"},
  };
  EXPECT_EQ(table, expected);
}

TEST(EmbeddedAssets, EveryEntryDecompressesToThePageFileByteForByte) {
  for (const auto& f : embedded_files()) {
    const auto bytes = load_embedded(f.key);
    ASSERT_TRUE(bytes.has_value()) << f.key;
    // Keys start with a slash, which has to go: joining a path with an absolute one discards the
    // left side, so kPageDir would be lost.
    const std::string on_disk = test::read_text(kPageDir / std::string(f.key.substr(1)));
    ASSERT_FALSE(on_disk.empty()) << f.key;
    EXPECT_TRUE(*bytes == on_disk) << f.key << " differs from the page folder";
  }
  // Lookup is by the exact key: no extension is added and the leading slash is required.
  EXPECT_FALSE(load_embedded("/index").has_value());
  EXPECT_FALSE(load_embedded("index.html").has_value());
}

TEST(EmbeddedAssets, WindowIconIsTheRaw32x32Image) {
  const TrayIconImage icon = window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  const std::string raw = test::read_text(kPageDir / "assets/tkw-icon-32.rgba");
  // 32 x 32 pixels of 4 bytes make 4096. The icon's pointer carries no length, so the comparison
  // below depends on this count.
  ASSERT_EQ(raw.size(), 4096u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.rgba), 4096), raw);
}

}  // namespace
}  // namespace tkw

// The declared pixel size of the five picture kinds, and the limit applied
// when a picture is chosen and when it is served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "background.h"
#include "identity.h"
#include "picture_header.h"
#include "picture_store_fixture.h"
#include "schemes.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

// The lowest `bytes` bytes of v, most significant first: be(13, 4) gives 00 00 00 0D. Higher bytes
// are dropped without notice.
std::string be(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
// The same with the least significant byte first: le(1920, 2) gives 80 07.
std::string le(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Width takes bytes 16 to 19 and height the next four, so a header cut to 20 bytes still has its
// width but no height.
std::string png(std::uint32_t w, std::uint32_t h) {
  // The explicit lengths matter where a literal contains zero bytes, which would otherwise end the
  // string early.
  return std::string("\x89PNG\r\n\x1A\n", 8) + be(13, 4) + "IHDR" + be(w, 4) + be(h, 4) +
         std::string("\x08\x06\0\0\0", 5) + "crc!";
}
// SOI, APP segments holding `metadata` bytes, then the frame header.
std::string jpeg(std::uint32_t w, std::uint32_t h, std::size_t metadata = 100) {
  std::string out("\xFF\xD8", 2);
  while (metadata > 0) {
    // A segment's length field has 16 bits and counts its own two bytes, so larger metadata must
    // be split: 70000 bytes become segments of 60000 and 10000, with lengths 60002 and 10002.
    const std::size_t part = std::min<std::size_t>(metadata, 60000);
    out += "\xFF\xE1" + be(static_cast<std::uint32_t>(part + 2), 2) + std::string(part, 'm');
    metadata -= part;
  }
  // The doubled FF is a fill byte, which JPEG allows before a marker and a reader must skip. The
  // frame header stores height before width.
  return out + "\xFF\xFF\xC2" + be(17, 2) + "\x08" + be(h, 2) + be(w, 2) +
         std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
}
std::string gif(std::uint32_t w, std::uint32_t h) { return "GIF89a" + le(w, 2) + le(h, 2) + "\xF7"; }
// The RIFF size counts everything after itself, so the four bytes of "WEBP" are added to the
// chunk.
std::string riff(const std::string& chunk) {
  return "RIFF" + le(static_cast<std::uint32_t>(chunk.size() + 4), 4) + "WEBP" + chunk;
}
std::string webp_lossy(std::uint32_t w, std::uint32_t h) {
  return riff("VP8 " + le(30, 4) + std::string("\x30\x01\x00", 3) + "\x9D\x01\x2A" + le(w, 2) + le(h, 2) +
              std::string(16, '\0'));
}
// Both sides are stored less one in 14 bits each, the height above the width. The largest side is
// therefore 16384, stored as 16383.
std::string webp_lossless(std::uint32_t w, std::uint32_t h) {
  return riff("VP8L" + le(20, 4) + "\x2F" + le((w - 1) | (h - 1) << 14, 4) + std::string(16, '\0'));
}
// Sides are stored less one in 24 bits, so 16777216 becomes FF FF FF, the largest value that fits.
std::string webp_extended(std::uint32_t w, std::uint32_t h) {
  return riff("VP8X" + le(10, 4) + std::string(4, '\0') + le(w - 1, 3) + le(h - 1, 3) +
              std::string(8, '\0'));
}
// A negative height marks rows stored from the top down. The cast keeps its bit pattern, and the
// reader must report the size without the sign.
std::string bmp(std::int32_t w, std::int32_t h) {
  return "BM" + le(0, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(static_cast<std::uint32_t>(w), 4) +
         le(static_cast<std::uint32_t>(h), 4) + le(1, 2) + le(24, 2) + std::string(24, '\0');
}

TEST(PictureHeader, ReadsTheDeclaredSizeOfEachKind) {
  struct Case {
    const char* what;
    std::string head;
    PictureKind kind;
    // Empty when the kind is recognised but the bytes given do not reach a readable size.
    std::optional<PictureSize> size;
  };
  const Case cases[] = {
      {"png", png(20000, 20000), PictureKind::Png, PictureSize{20000, 20000}},
      {"jpeg after metadata", jpeg(8000, 6000, 70000), PictureKind::Jpeg, PictureSize{8000, 6000}},
      {"jpeg cut before its frame", jpeg(8000, 6000, 70000).substr(0, 60000), PictureKind::Jpeg,
       std::nullopt},
      {"jpeg damaged", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + "garbage",
       PictureKind::Jpeg, std::nullopt},
      {"gif", gif(65535, 65535), PictureKind::Gif, PictureSize{65535, 65535}},
      {"webp lossy", webp_lossy(1920, 1080), PictureKind::WebP, PictureSize{1920, 1080}},
      {"webp lossless", webp_lossless(16383, 16384), PictureKind::WebP, PictureSize{16383, 16384}},
      {"webp extended", webp_extended(16777216, 3), PictureKind::WebP, PictureSize{16777216, 3}},
      {"bmp", bmp(40000, 2), PictureKind::Bmp, PictureSize{40000, 2}},
      {"bmp top-down", bmp(640, -480), PictureKind::Bmp, PictureSize{640, 480}},
      {"png cut short", png(1, 1).substr(0, 20), PictureKind::Png, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto header = read_picture_header(c.head);
    ASSERT_TRUE(header) << c.what;
    EXPECT_EQ(header->kind, c.kind) << c.what;
    EXPECT_EQ(header->size, c.size) << c.what;
  }
  // "RIFF" alone does not make a WebP: other formats share the container, so the form name after
  // the size decides.
  for (const std::string& other : {std::string("plain text"), std::string(), std::string("RIFFxxxxWAVE")}) {
    EXPECT_FALSE(read_picture_header(other)) << other;
  }
}

TEST(PictureHeader, TheLimitIsFiftyMegapixelsAndTheRenderersLongestSide) {
  // Either limit can refuse alone. 8160 x 6120 is 49.9 million pixels and passes; 8192 x 8192 is
  // 67.1 million and fails although its sides are short; 50000 x 1000 is 50 million but fails on
  // its width. An empty size passes.
  const std::pair<PictureSize, bool> cases[] = {
      {{8160, 6120}, true},   // a 50-megapixel camera
      {{7680, 4320}, true},   // an 8K screen
      {{50000, 1000}, false}, // few pixels, one side too long to draw
      {{32767, 1000}, true},  {{8192, 8192}, false}, {{20000, 20000}, false},
      {{65535, 65535}, false}, {{0, 0}, true},
  };
  for (const auto& [size, allowed] : cases) {
    EXPECT_EQ(picture_size_allowed(size), allowed) << size.width << "x" << size.height;
  }
  EXPECT_EQ(picture_size_refused_text({20000, 20000}),
            "The chosen picture is too large: it is 20000 x 20000 pixels; pictures up to 50 "
            "megapixels and 32767 pixels a side can be used.");
}

using test::PictureStore;

// Choosing a bomb of each kind is refused with its size; the stored picture
// stays. Served from the data folder (put there by hand), it is refused too,
// while a picture within the limit is served.
TEST_F(PictureStore, APictureOverTheLimitIsNeitherStoredNorServed) {
  test::write_text(stored("png"), png(1920, 1080));
  // One per kind, as each has its own size field. The WebP has the largest sides its lossless form
  // can declare, both below 32767, so only the pixel count refuses it.
  const std::pair<const char*, std::string> bombs[] = {
      {"bomb.png", png(20000, 20000)},       {"bomb.jpg", jpeg(30000, 30000, 70000)},
      {"bomb.gif", gif(65535, 65535)},       {"bomb.webp", webp_lossless(16384, 16384)},
      {"bomb.bmp", bmp(20000, -20000)},
  };
  for (const auto& [name, bytes] : bombs) {
    auto r = store_background(data(), picture(name, bytes + std::string(1000, '\0')));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_NE(r.error().find("The chosen picture is too large: it is "), std::string::npos) << name;
    // Neither a new file under the bomb's extension nor the loss of the old picture is accepted,
    // so the check has to come before anything is replaced.
    EXPECT_EQ(stored_names(), std::vector<std::string>{"custom-background.png"}) << name;
    EXPECT_EQ(test::read_text(stored("png")), png(1920, 1080)) << name;
  }

  const auto serve = [&](const fs::path& file) {
    const std::string url = local_file_url(file.string());
    // Cuts the prefix off the URL but for its last character, which stays as the start of the
    // request path.
    return answer_local_file(url.substr(std::string_view(identity::kLocalFileUrlPrefix).size() - 1),
                             data()).status;
  };
  EXPECT_EQ(serve(stored("png")), 200);
  // Small and large files (the latter are served in pieces after a head).
  test::write_text(stored("png"), png(20000, 20000));
  EXPECT_EQ(serve(stored("png")), 403);
  // The metadata puts the frame header more than 70000 bytes into the file, and 3 MiB of filler
  // make it a large one. The size must be found that far in before the answer is decided.
  test::write_text(stored("jpg"), jpeg(20000, 20000, 70000) + std::string(3 << 20, 'x'));
  EXPECT_EQ(serve(stored("jpg")), 403);
  test::write_text(stored("jpg"), jpeg(4000, 3000, 70000) + std::string(3 << 20, 'x'));
  // The same layout with 12 megapixels is served, so the refusal above came from the declared size
  // and not from the file's length.
  EXPECT_EQ(serve(stored("jpg")), 200);
}

}  // namespace
}  // namespace tkw

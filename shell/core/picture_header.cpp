/*
 * Reads the width and height a picture declares from its first bytes, without decoding it. The
 * leading signature picks one parser, which checks that its fields lie inside the given bytes
 * before reading them. Byte order and packing differ by format, but every parser returns plain
 * pixels, ready for picture_size_allowed.
 */
#include "picture_header.h"

namespace tkw {
namespace {

// A plain char may be signed: without the cast 0xFF could widen to 0xFFFFFFFF and spoil the shifts
// and ors below. No index is checked here, so callers test the size first.
std::uint32_t byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

std::uint32_t be16(std::string_view s, std::size_t i) { return byte(s, i) << 8 | byte(s, i + 1); }
std::uint32_t le16(std::string_view s, std::size_t i) { return byte(s, i) | byte(s, i + 1) << 8; }
std::uint32_t le24(std::string_view s, std::size_t i) { return le16(s, i) | byte(s, i + 2) << 16; }
std::uint32_t be32(std::string_view s, std::size_t i) { return be16(s, i) << 16 | be16(s, i + 2); }
std::uint32_t le32(std::string_view s, std::size_t i) { return le16(s, i) | le16(s, i + 2) << 16; }

std::optional<PictureSize> png_size(std::string_view h) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (h.size() < 24 || h.substr(12, 4) != "IHDR") return std::nullopt;
  return PictureSize{be32(h, 16), be32(h, 20)};
}

std::optional<PictureSize> gif_size(std::string_view h) {
  // The logical screen; every frame is drawn into it.
  if (h.size() < 10) return std::nullopt;
  return PictureSize{le16(h, 6), le16(h, 8)};
}

std::optional<PictureSize> bmp_size(std::string_view h) {
  if (h.size() < 26) return std::nullopt;
  const std::uint32_t header = le32(h, 14);
  if (header == 12) return PictureSize{le16(h, 18), le16(h, 20)};  // OS/2 1.x
  if (header < 40) return std::nullopt;
  // Signed; a negative height means rows stored top-down.
  const auto width = static_cast<std::int32_t>(le32(h, 18));
  const auto height = static_cast<std::int32_t>(le32(h, 22));
  const auto magnitude = [](std::int32_t v) {
    // Subtracting as unsigned avoids overflow at the lowest value: -2147483648 gives 2147483648,
    // and -600 gives 600.
    return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  };
  return PictureSize{magnitude(width), magnitude(height)};
}

std::optional<PictureSize> webp_size(std::string_view h) {
  if (h.size() < 30) return std::nullopt;
  const std::string_view chunk = h.substr(12, 4);
  // Each side is stored less one in 24 bits, so 1919 means 1920. The last byte read is 29, within
  // the 30 checked above.
  if (chunk == "VP8X") return PictureSize{le24(h, 24) + 1, le24(h, 27) + 1};
  if (chunk == "VP8 ") {
    // A key frame's start code, then 14-bit width and height.
    if (h.substr(23, 3) != "\x9D\x01\x2A") return std::nullopt;
    // The top two bits of each field are a scaling hint, not part of the size.
    return PictureSize{le16(h, 26) & 0x3FFF, le16(h, 28) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    if (byte(h, 20) != 0x2F) return std::nullopt;
    const std::uint32_t bits = le32(h, 21);
    return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  return std::nullopt;
}

// Walks the markers up to the first start-of-frame.
std::optional<PictureSize> jpeg_size(std::string_view h) {
  std::size_t i = 2;
  while (i + 1 < h.size()) {
    if (byte(h, i) != 0xFF) return std::nullopt;  // damaged
    const std::uint32_t marker = byte(h, i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    // Markers without a length: TEM, RST0-7, SOI.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
    if (i + 2 > h.size()) return std::nullopt;
    const std::uint32_t length = be16(h, i);
    // The length counts its own two bytes, so adding it to i lands on the next marker; 0 or 1
    // would leave i inside the length field.
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie in the frame range but carry no frame size.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (i + 7 > h.size()) return std::nullopt;
      // A precision byte follows the length, then height comes before width.
      return PictureSize{be16(h, i + 5), be16(h, i + 3)};
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureHeader> read_picture_header(std::string_view h) {
  // A known signature with an unreadable size still returns its kind, with size empty; only an
  // unknown signature returns nullopt.
  if (h.starts_with("\x89PNG\r\n\x1A\n")) return PictureHeader{PictureKind::Png, png_size(h)};
  if (h.starts_with("\xFF\xD8\xFF")) return PictureHeader{PictureKind::Jpeg, jpeg_size(h)};
  if (h.starts_with("GIF87a") || h.starts_with("GIF89a")) {
    return PictureHeader{PictureKind::Gif, gif_size(h)};
  }
  if (h.size() >= 12 && h.starts_with("RIFF") && h.substr(8, 4) == "WEBP") {
    return PictureHeader{PictureKind::WebP, webp_size(h)};
  }
  if (h.starts_with("BM")) return PictureHeader{PictureKind::Bmp, bmp_size(h)};
  return std::nullopt;
}

bool picture_size_allowed(PictureSize size) {
  // Both limits count: 10000 x 5000 is exactly 50 million and passes, while 32767 x 1600 has
  // allowed sides but 52427200 pixels and fails.
  return size.width <= kMaxPictureSide && size.height <= kMaxPictureSide &&
         std::uint64_t{size.width} * size.height <= kMaxPicturePixels;
}

std::string picture_size_refused_text(PictureSize size) {
  return "The chosen picture is too large: it is " + std::to_string(size.width) + " x " +
         std::to_string(size.height) + " pixels; pictures up to " +
         std::to_string(kMaxPicturePixels / 1'000'000) + " megapixels and " +
         std::to_string(kMaxPictureSide) + " pixels a side can be used.";
}

}  // namespace tkw

// The pixel size a picture declares in its header, for the five kinds the
// program accepts (PNG, JPEG, GIF, WebP, BMP). A picture is decoded whole
// into memory at 4 bytes a pixel before it is drawn: a small file can declare
// a size that takes gigabytes and seconds of the page's thread to decode, so
// the size is checked before any decoder sees the file. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tkw {

// 50 megapixels decode to 200 MB, which the web process can hold beside the
// page; cameras of 48 and 50 megapixels fit, an 8K screen is 33. A side
// longer than 32767 pixels cannot be drawn by the renderer at all.
inline constexpr std::uint64_t kMaxPicturePixels = 50'000'000;
inline constexpr std::uint32_t kMaxPictureSide = 32767;
// How much of a file is read for its header: a JPEG's frame header follows
// its metadata (a camera's preview image among it).
inline constexpr std::size_t kPictureHeaderScan = std::size_t{256} << 10;

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

enum class PictureKind { Png, Jpeg, Gif, WebP, Bmp };

struct PictureHeader {
  PictureKind kind;
  // Absent when the header is damaged or its size lies beyond `head`.
  std::optional<PictureSize> size;
};

// Reads the start of a file. nullopt when it is none of the five kinds.
std::optional<PictureHeader> read_picture_header(std::string_view head);

// True when a picture of this size may be shown.
bool picture_size_allowed(PictureSize size);

// "The chosen picture is too large: it is 20000 x 20000 pixels; pictures up
// to 50 megapixels and 32767 pixels a side can be used."
std::string picture_size_refused_text(PictureSize size);

}  // namespace tkw

/*
 * Looks up the files built into the executable and maps path extensions to content types. A lookup
 * runs a binary search over the constant table, then unpacks the entry's Brotli data into a new
 * string. Nothing is cached, so each load decompresses again and the caller owns the result.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "embedded.h"
#include "text.h"

namespace tkw {
namespace {

const embedded::Asset* find(std::string_view key) {
  const embedded::Asset* begin = embedded::kAssets;
  const embedded::Asset* end = begin + embedded::kAssetCount;
  // The search needs kAssets sorted by key in plain string order. lower_bound stops at the first
  // key not less than the one asked for, so a missing key lands on its successor or on the end,
  // and both are ruled out below.
  const auto it = std::lower_bound(
      begin, end, key, [](const embedded::Asset& a, std::string_view k) { return a.key < k; });
  return it != end && it->key == key ? it : nullptr;
}

}  // namespace

std::vector<EmbeddedFile> embedded_files() {
  std::vector<EmbeddedFile> out;
  for (std::size_t i = 0; i < embedded::kAssetCount; ++i) {
    out.push_back({embedded::kAssets[i].key, embedded::kAssets[i].content_type});
  }
  return out;
}

std::optional<std::string> load_embedded(std::string_view key) {
  const embedded::Asset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  std::string out(asset->original_size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written. An entry that
  // fails to unpack, or unpacks to another length than recorded, gives nullopt just like an
  // unknown key.
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(asset->size, asset->data, &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset->original_size) {
    return std::nullopt;
  }
  return out;
}

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"txt", "text/plain"},
      {"png", "image/png"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
  }};
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Cutting the folders off
  // first keeps their dots out: "/v1.2/readme" has no extension.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string ext = ascii_lower(name.substr(dot + 1));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

TrayIconImage window_icon() { return TrayIconImage{32, 32, embedded::kWindowIconRgba}; }

}  // namespace tkw

// The table that tools/embed generates at build time. Internal to the core;
// use assets.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace tkw::embedded {

struct Asset {
  std::string_view key;           // "/index.html"
  std::string_view content_type;  // "text/html"
  const unsigned char* data;      // one brotli stream
  std::size_t size;
  std::size_t original_size;
};

extern const Asset kAssets[];  // sorted by key
extern const std::size_t kAssetCount;
extern const unsigned char kWindowIconRgba[4096];  // 32x32 RGBA

}  // namespace tkw::embedded

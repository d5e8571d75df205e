// The page files carried inside the executable, and the window icon. The
// table is constant: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace tkw {

struct EmbeddedFile {
  std::string_view key;  // path inside the page folder, with a leading "/"
  std::string_view content_type;
};

// Every entry, sorted by key.
std::vector<EmbeddedFile> embedded_files();

// The decompressed bytes of the entry named exactly `key`; nullopt when
// there is none.
std::optional<std::string> load_embedded(std::string_view key);

// Content-Type by the path's extension (case-insensitive), the same table as
// the embedded files; "application/octet-stream" when unknown.
std::string_view content_type_for_path(std::string_view path);

// The 32x32 RGBA window and tray icon.
TrayIconImage window_icon();

}  // namespace tkw

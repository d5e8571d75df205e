// The main window's geometry between runs: "window-state.json" in the
// application-data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace tkw {

// Physical pixels. The default stands whenever the file cannot be used.
struct SavedWindowState {
  std::uint32_t width = 1440;
  std::uint32_t height = 900;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool isMaximized = true;
  bool operator==(const SavedWindowState&) const = default;
};

inline constexpr char kWindowStateFile[] = "window-state.json";

// Strict reader; nullopt when the text is not a valid record.
std::optional<SavedWindowState> parse_window_state(std::string_view text);

// The file's exact form: pretty, two-space indent, LF, no final line break.
std::string format_window_state(const SavedWindowState& state);

// The stored record or the default; no floor applied. Never fails.
SavedWindowState load_window_state(const std::filesystem::path& file);

// Captures the window's geometry into `data_dir`/window-state.json, unless it
// is minimised or fullscreen; while maximised only isMaximized changes.
// Failures are dropped. UI thread.
void save_window_state(Window& window, const std::filesystem::path& data_dir);

}  // namespace tkw

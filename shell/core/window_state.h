// The main window's geometry between runs: "window-state.json" in the
// application-data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a window can have, on any system we run on (X11 and Win32 keep
// coordinates in 16 bits): a record with numbers outside is not valid.
inline constexpr std::uint32_t kMaxWindowExtent = 32767;
inline constexpr std::int32_t kMinWindowCoordinate = -32768;
inline constexpr std::int32_t kMaxWindowCoordinate = 32767;

// Strict reader; nullopt when the text is not a valid record (wrong types,
// numbers out of the ranges above).
std::optional<SavedWindowState> parse_window_state(std::string_view text);

// The file's exact form: pretty, two-space indent, LF, no final line break.
std::string format_window_state(const SavedWindowState& state);

// The stored record or the default; no floor applied. Never fails.
SavedWindowState load_window_state(const std::filesystem::path& file);

// Takes the window's geometry into `state`, unless it is minimised or
// fullscreen (false: nothing to save); while maximised only isMaximized
// changes. UI thread.
bool capture_window_state(Window& window, SavedWindowState& state);

// Captures the window's geometry into `data_dir`/window-state.json at once.
// Failures are dropped. UI thread.
void save_window_state(Window& window, const std::filesystem::path& data_dir);

// Where the window opens. A part of the title strip (kTitleStripVisible, at
// the top of the outer frame) must lie on some monitor's work area, or the
// position is dropped and the system places the window; the size is kept
// within the work area the window lands on (the first one, the primary, when
// the system places it) but never below the minimum size. With no work
// areas known, the record applies as stored.
struct TitleStrip {
  std::uint32_t width = 64;
  std::uint32_t height = 32;
};
inline constexpr TitleStrip kTitleStripVisible{};
struct Placement {
  PhysicalSize size;
  std::optional<PhysicalPosition> position;
  bool operator==(const Placement&) const = default;
};
Placement place_window(const SavedWindowState& saved, const std::vector<WorkArea>& work_areas);

// Saves the main window's geometry without a sync storm while it is dragged
// or resized: the file is rewritten only when its bytes change, at most once
// per kWindowSaveInterval during a burst (the burst's last state written when
// the interval ends), and at once on close and exit.
inline constexpr std::chrono::milliseconds kWindowSaveInterval{1000};

class WindowStateSaver {
 public:
  explicit WindowStateSaver(std::filesystem::path file);
  WindowStateSaver(const WindowStateSaver&) = delete;
  WindowStateSaver& operator=(const WindowStateSaver&) = delete;

  // The record the file held when this saver was made (the default if none).
  const SavedWindowState& loaded() const { return loaded_; }

  // A move or resize. UI thread.
  void on_window_changed(Window& window, Dispatcher& dispatcher);
  // Close or exit: captured and written now. UI thread.
  void save_now(Window& window);
  // Writes a captured state that a throttled burst has not yet written,
  // without asking the window anything. Any thread; gives up at once when
  // the UI thread is inside a save.
  void write_pending();

 private:
  void write_locked();  // with mutex_ held

  const std::filesystem::path file_;
  SavedWindowState loaded_;
  std::mutex mutex_;
  SavedWindowState current_;            // guarded by mutex_
  std::optional<std::string> on_disk_;  // guarded by mutex_: the bytes last read or written
  bool pending_ = false;                // guarded by mutex_
  bool cooling_ = false;                // UI thread: a write happened within the interval
  std::shared_ptr<WindowStateSaver*> self_ = std::make_shared<WindowStateSaver*>(this);
};
}  // namespace tkw

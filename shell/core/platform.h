// The platform seam. The portable core talks to the operating system only
// through these interfaces; each backend (shell/platform/<name>/) implements
// them, and tests use the fake in tests/core/.
//
// Threading: unless a method says otherwise it must be called on the UI
// thread (the thread that runs the event loop). Window requests return a
// Status; callers in the core ignore failures as the lifecycle demands, so a
// backend reports failure honestly instead of papering over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace tkw {

// Physical pixels (logical size x scale factor).
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A monitor's work area (the part not taken by panels), physical pixels of
// the virtual screen.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WorkArea&) const = default;
};

// The main window (label "main") and its web view.
class Window {
 public:
  virtual ~Window() = default;

  // False once the native window has been destroyed (a close that went
  // through); the core then skips every window step, the exit-time save
  // included. UI thread.
  virtual bool exists() const { return true; }

  virtual Status set_focusable(bool focusable) = 0;
  virtual Status set_size(PhysicalSize size) = 0;         // inner (content) size
  virtual Status set_position(PhysicalPosition pos) = 0;  // outer top-left corner
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Status maximize() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  // Every monitor's work area, the primary first. A backend that cannot tell
  // fails; the core then places the window as stored.
  virtual Result<std::vector<WorkArea>> monitor_work_areas() {
    return fail("monitor work areas are unknown");
  }

  // Sends a named event with a JSON payload to every page listener.
  virtual Status emit(const std::string& event, const std::string& payload_json) = 0;
};

// How long a termination signal waits for the UI thread to end the event
// loop before the program ends without it.
inline constexpr std::chrono::milliseconds kForcedExitGrace{3000};

// What the backend reports about the main window; implemented by the core.
class WindowEventHandler {
 public:
  enum class CloseDecision { Proceed, Cancel };
  virtual ~WindowEventHandler() = default;
  virtual void on_resized() = 0;  // minimising is reported as a resize too
  virtual void on_moved() = 0;
  virtual CloseDecision on_close_requested() = 0;
  // The event loop is about to end, whatever the cause. Never cancels.
  virtual void on_exit_requested() = 0;
  // The window was shown or hidden (mapped or unmapped), whoever asked.
  virtual void on_visibility_changed() = 0;
  // The program ends now without the event loop (a termination signal the
  // UI thread did not answer within kForcedExitGrace): saves what needs no
  // window. Any thread.
  virtual void on_forced_exit() {}
};

// A command from the page: name + JSON arguments object (as text). The reply
// is called exactly once, possibly later and from the UI thread, with the
// compact JSON result or the rejection text.
using CommandReply = std::function<void(Result<std::string>)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void invoke(const std::string& name, const std::string& args_json,
                      CommandReply reply) = 0;
};

// Notification-area icon.
struct TrayMenuItem {
  std::string id;  // empty id + empty label: separator
  std::string label;
  bool enabled = true;
  bool separator() const { return id.empty() && label.empty(); }
};

struct TrayIconImage {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;  // width*height*4 bytes, not premultiplied
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  TrayIconImage icon;
  std::vector<TrayMenuItem> menu;
  // Primary-button single click, at its release. Presses, double clicks and
  // other buttons are never reported.
  std::function<void()> on_primary_click;
  std::function<void(const std::string& item_id)> on_menu_item;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Called once at set-up. The icon starts hidden.
  virtual Status create(TrayConfig config) = 0;
  virtual bool exists() const = 0;
  virtual Status set_visible(bool visible) = 0;
  // True when some tray host actually shows the icon. Hiding the window to a
  // tray nobody shows would leave it unreachable.
  virtual bool host_available() const = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows a dialog for one existing file. Returns at once; `done` runs on the
  // UI thread when it closes: a path, nullopt on cancel, or the error text of
  // turning the answer into a path.
  virtual void open_file(
      const std::string& title, const std::vector<FileFilter>& filters,
      std::function<void(Result<std::optional<std::filesystem::path>>)> done) = 0;
};

// Start at sign-in. Configured by the backend with the display name, the
// executable's absolute path and the argument "--from-autostart".
class AutostartRegistrar {
 public:
  virtual ~AutostartRegistrar() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;  // fails with the system's text when not registered
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open(const std::string& url) = 0;  // does not wait for the browser
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The per-user roaming application-data folder (not yet joined with the
  // identifier). Fails when the system cannot name one.
  virtual Result<std::filesystem::path> roaming_app_data() = 0;
};

// Keeps the desktop from blanking or locking the screen.
class ScreenInhibitor {
 public:
  virtual ~ScreenInhibitor() = default;
  // Asks the desktop to keep the screen on until release(). May complete
  // later; fails at once only when the desktop cannot be asked at all.
  // Asking again while held is harmless.
  virtual Status inhibit(const std::string& reason) = 0;
  // Lets go of the request, also of one still under way. Harmless when
  // nothing is held.
  virtual void release() = 0;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Both may be called from any thread; `fn` runs on the UI thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Asks the event loop to end with `code`; the exit request is reported to
  // WindowEventHandler::on_exit_requested first.
  virtual void request_exit(int code) = 0;
};

// Everything the core needs from a backend. `window` and `screen` may be
// null; the other members are always present.
struct Platform {
  Window* window = nullptr;
  Tray* tray = nullptr;
  FileDialog* file_dialog = nullptr;
  AutostartRegistrar* autostart = nullptr;
  UrlOpener* url_opener = nullptr;
  KnownFolders* known_folders = nullptr;
  Dispatcher* dispatcher = nullptr;
  ScreenInhibitor* screen = nullptr;  // may be null: the screen is never held
};

}  // namespace tkw

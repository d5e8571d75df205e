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

// One connected monitor as the system describes it.
struct MonitorInfo {
  // The system's own name for it: the model, or the connector where the
  // system gives no model ("DUMMY1", "HDMI-1", "DELL U2720Q"). May be empty.
  std::string name;
  // Its whole area in the virtual screen, physical pixels.
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const MonitorInfo&) const = default;
};

// The main window (label "main") and its web view.
//
// The public methods are the core's calls; a backend implements the
// protected *_impl hooks. Once the window has closed for good (exists() is
// false) every call fails with kWindowClosedText and no hook runs, so a
// backend never has to guard its own methods.
inline constexpr char kWindowClosedText[] = "The window has been closed.";

class Window {
 public:
  virtual ~Window() = default;

  // False once the native window has been destroyed (a close that went
  // through); the core then skips every window step, the exit-time save
  // included. UI thread.
  virtual bool exists() const { return true; }

  Status set_focusable(bool focusable) { return guard([&] { return set_focusable_impl(focusable); }); }
  Status set_size(PhysicalSize size) { return guard([&] { return set_size_impl(size); }); }  // inner
  Status set_position(PhysicalPosition pos) {  // outer top-left corner
    return guard([&] { return set_position_impl(pos); });
  }
  Status set_fullscreen(bool on) { return guard([&] { return set_fullscreen_impl(on); }); }
  // Fullscreen on that monitor (one of monitors(), matched by its area),
  // also when the window is already fullscreen on another one.
  Status set_fullscreen_on(const MonitorInfo& monitor) {
    return guard([&] { return set_fullscreen_on_impl(monitor); });
  }
  Status maximize() { return guard([&] { return maximize_impl(); }); }
  Status minimize() { return guard([&] { return minimize_impl(); }); }
  Status unminimize() { return guard([&] { return unminimize_impl(); }); }
  Status show() { return guard([&] { return show_impl(); }); }
  Status hide() { return guard([&] { return hide_impl(); }); }
  Status focus() { return guard([&] { return focus_impl(); }); }

  Result<bool> is_visible() { return guard([&] { return is_visible_impl(); }); }
  Result<bool> is_minimized() { return guard([&] { return is_minimized_impl(); }); }
  Result<bool> is_maximized() { return guard([&] { return is_maximized_impl(); }); }
  Result<bool> is_fullscreen() { return guard([&] { return is_fullscreen_impl(); }); }
  Result<PhysicalSize> inner_size() { return guard([&] { return inner_size_impl(); }); }
  Result<PhysicalPosition> outer_position() { return guard([&] { return outer_position_impl(); }); }
  // True while the window is shown and not minimised, yet nothing of it is
  // on screen: covered whole, or on another workspace. The web view still
  // counts itself visible then. False when the backend cannot tell.
  Result<bool> is_occluded() { return guard([&] { return is_occluded_impl(); }); }
  // Every monitor's work area, the primary first. A backend that cannot tell
  // fails; the core then places the window as stored.
  Result<std::vector<WorkArea>> monitor_work_areas() {
    return guard([&] { return monitor_work_areas_impl(); });
  }
  // The connected monitors in the system's order; WindowEventHandler::
  // on_monitors_changed tells when the list changes.
  Result<std::vector<MonitorInfo>> monitors() { return guard([&] { return monitors_impl(); }); }
  // The monitor that holds (most of) the window now.
  Result<MonitorInfo> current_monitor() { return guard([&] { return current_monitor_impl(); }); }

  // Sends a named event with a JSON payload to every page listener, while the
  // web view shows the application's own document (bridge.cpp).
  Status emit(const std::string& event, const std::string& payload_json);

  // The web view's page: load the application document again (in a new web
  // process when the old one has gone), or end the web process that runs it
  // now, whatever it is doing; its end is then reported through
  // WindowEventHandler::on_page_ended like any other.
  Status reload_page() { return guard([&] { return reload_page_impl(); }); }
  Status end_page() { return guard([&] { return end_page_impl(); }); }

 protected:
  virtual Status set_focusable_impl(bool focusable) = 0;
  virtual Status set_size_impl(PhysicalSize size) = 0;
  virtual Status set_position_impl(PhysicalPosition pos) = 0;
  virtual Status set_fullscreen_impl(bool fullscreen) = 0;
  virtual Status maximize_impl() = 0;
  virtual Status minimize_impl() = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Status focus_impl() = 0;

  virtual Result<bool> is_visible_impl() = 0;
  virtual Result<bool> is_minimized_impl() = 0;
  virtual Result<bool> is_maximized_impl() = 0;
  virtual Result<bool> is_fullscreen_impl() = 0;
  virtual Result<PhysicalSize> inner_size_impl() = 0;
  virtual Result<PhysicalPosition> outer_position_impl() = 0;
  virtual Result<std::vector<WorkArea>> monitor_work_areas_impl() {
    return fail("monitor work areas are unknown");
  }
  virtual Result<bool> is_occluded_impl() { return false; }
  virtual Result<std::vector<MonitorInfo>> monitors_impl() { return fail("monitors are unknown"); }
  virtual Result<MonitorInfo> current_monitor_impl() { return fail("monitors are unknown"); }
  virtual Status set_fullscreen_on_impl(const MonitorInfo&) {
    return fail("Fullscreen on a chosen monitor is not supported here.");
  }
  virtual Status reload_page_impl() { return fail("The page cannot be reloaded here."); }
  virtual Status end_page_impl() { return fail("The page's process cannot be ended here."); }

  // The web view: the URL of its top document as the view reports it now,
  // and delivery of one bridge message (text) to the page's bridge.
  virtual std::string document_url_impl() = 0;
  virtual Status post_to_page_impl(const std::string& message) = 0;

 private:
  template <class F>
  auto guard(F&& hook) -> decltype(hook()) {
    if (!exists()) return fail(kWindowClosedText);
    return hook();
  }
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
  // On Proceed the backend takes the window off screen for good (exists()
  // turns false) and then reports on_closed().
  virtual CloseDecision on_close_requested() = 0;
  virtual void on_closed() = 0;
  // The event loop is about to end, whatever the cause. Never cancels.
  virtual void on_exit_requested() = 0;
  // The window was shown or hidden (mapped or unmapped), whoever asked, or
  // it was covered whole or uncovered (is_occluded).
  virtual void on_visibility_changed() = 0;
  // The process that ran the page has gone (crashed, killed, or ended by
  // Window::end_page); the window shows no live page until reload_page.
  virtual void on_page_ended() {}
  // A monitor was connected or disconnected, or one changed its size or
  // place.
  virtual void on_monitors_changed() {}
  // The program was started again while this instance runs: bring the
  // window forward.
  virtual void on_activation_requested() {}
  // Another program (the installer, the uninstaller) asks this one to end
  // as Exit in the tray menu does.
  virtual void on_quit_requested() {}
  // The program ends now without the event loop (a termination signal the
  // UI thread did not answer within kForcedExitGrace): saves what needs no
  // window. Any thread.
  virtual void on_forced_exit() {}
};

// A command's outcome: its compact JSON result or its rejection text.
using CommandReply = std::function<void(Result<std::string>)>;

// What the backend hands over from the page's bridge script; implemented by
// the core (bridge.h has the message format).
class PageMessageHandler {
 public:
  virtual ~PageMessageHandler() = default;
  // One message text as the page's script posted it, with the URL of the
  // document that sent it as the web view reports it. `reply` runs exactly
  // once, at once or later on the UI thread: with the answer message to
  // deliver to the page, or with a refusal text when the message carried no
  // id to answer to (a transport with a reply channel rejects with it, one
  // without drops it). UI thread.
  virtual void on_page_message(const std::string& document_url, const std::string& message,
                               std::function<void(Result<std::string>)> reply) = 0;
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

// Notices that the user has left keyboard and pointer alone, by the
// desktop's own count: input to any program counts, not only to this one.
class IdleWatch {
 public:
  virtual ~IdleWatch() = default;
  // Why idle time cannot be watched on this desktop, in one line for the
  // settings panel; empty when it can.
  virtual std::string unavailable_reason() const = 0;
  // Once `after` has passed without input: `on_idle`, once; at the first
  // input after that: `on_active`, once; then the watch counts again from
  // there. `on_active` may be empty: nobody waits for the end of the idle
  // time then, and the watch need only count again from the next input.
  // Starting again replaces the watch; a failure leaves none. Both
  // callbacks run on the UI thread, never inside this call.
  virtual Status start(std::chrono::milliseconds after, std::function<void()> on_idle,
                       std::function<void()> on_active) = 0;
  // Ends the watch; no callback runs after it. Harmless when none runs.
  virtual void stop() = 0;
};

// What the screen saver needs of the desktop besides the main window: black
// windows over the monitors the clock does not fill, and the input that ends
// it.
class SaverSurface {
 public:
  virtual ~SaverSurface() = default;
  // Plain black windows (no web view) filling these monitors, above other
  // programs; replaces any covers shown before. Covering none is harmless.
  virtual Status cover(const std::vector<MonitorInfo>& monitors) = 0;
  virtual void uncover() = 0;
  // Until release_input(): the program's windows show no pointer and take no
  // input; the first key press, button press or pointer movement of more
  // than a few pixels, over any of them, calls `on_input` once, later on the
  // UI thread, and goes nowhere else. Where the desktop lets a program take
  // the keyboard and pointer for itself, it takes them.
  virtual Status hold_input(std::function<void()> on_input) = 0;
  virtual void release_input() = 0;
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
  IdleWatch* idle = nullptr;          // may be null: idle time is never watched
  SaverSurface* saver = nullptr;      // may be null: no screen saver
  // A minute of idle time as the screen saver counts it (shorter only in
  // the test build).
  std::chrono::milliseconds idle_minute{60000};
};

}  // namespace tkw

// The main window (label "main"): a Win32 top-level window with the system's
// frame, created hidden, in physical pixels throughout (the process is
// per-monitor DPI aware, v2). What fills its client area (the web view) is a
// WindowContent. UI thread, except where a method says otherwise.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace tkw::win32 {

class Win32Dispatcher;

// The main window's class, and the registered message that asks the program
// to end as the tray's Exit does. Other programs (the installer) use both:
// they never change.
inline constexpr wchar_t kMainWindowClass[] = L"TockwellMainWindow";
inline constexpr wchar_t kQuitMessageName[] = L"dev.quarn.tockwell.quit";
// The screen saver's window: another class, so that a later start of the
// program, and the installer, find the user's own window and never this one.
inline constexpr wchar_t kScreenSaverWindowClass[] = L"TockwellScreenSaverWindow";

// Makes the process per-monitor DPI aware, v2 where the system has it (the
// manifest asks for the same), else v1. True when it is per-monitor aware
// afterwards. Call before the first window exists.
bool make_process_dpi_aware();

// What fills the client area (the web view): told of size and focus
// changes, and the way bridge messages reach the page.
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  virtual void resize(const RECT& client) = 0;
  // The window moved on screen (pop-ups of the content open at its place).
  virtual void moved() {}
  // Hidden or minimized: nothing of it is on screen.
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  // The URL of the top document now; empty when there is none.
  virtual std::string document_url() = 0;
  virtual Status post(const std::string& message) = 0;
};

class MainWindow final : public Window {
 public:
  // Creates the window hidden with a 1440 x 900 content area (logical pixels,
  // so scaled by the monitor's DPI), minimum 760 x 520, #080909 before the
  // first paint and the executable's icon (resource 1).
  MainWindow(HINSTANCE instance, Win32Dispatcher& dispatcher,
             const wchar_t* window_class = kMainWindowClass);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Asks the main window of the instance already running in this session
  // to come forward (WindowEventHandler::on_activation_requested there) and,
  // with `open_settings`, its page to open the settings panel. False when no
  // such window appeared within about two seconds.
  static bool activate_running_instance(bool open_settings = false);

  HWND hwnd() const { return hwnd_; }
  // Receives resizes, moves, the close, visibility changes (shown, hidden,
  // minimized, restored: whenever the window goes on or off screen).
  void set_handler(WindowEventHandler* handler) { handler_ = handler; }
  void set_content(WindowContent* content);
  // A later start asked for the settings panel (after the activation).
  void set_on_open_settings(std::function<void()> fn) { on_open_settings_ = std::move(fn); }

  bool exists() const override { return hwnd_ != nullptr; }

 private:
  Status set_focusable_impl(bool focusable) override;
  Status set_size_impl(PhysicalSize size) override;
  Status set_position_impl(PhysicalPosition pos) override;
  Status set_fullscreen_impl(bool fullscreen) override;
  Status maximize_impl() override;
  Status minimize_impl() override;
  Status unminimize_impl() override;
  Status show_impl() override;
  Status hide_impl() override;
  Status focus_impl() override;

  Result<bool> is_visible_impl() override;
  Result<bool> is_occluded_impl() override;
  Result<bool> is_minimized_impl() override;
  Result<bool> is_maximized_impl() override;
  Result<bool> is_fullscreen_impl() override;
  Result<PhysicalSize> inner_size_impl() override;
  Result<PhysicalPosition> outer_position_impl() override;
  Result<std::vector<WorkArea>> monitor_work_areas_impl() override;
  // monitors.cpp
  Result<std::vector<MonitorInfo>> monitors_impl() override;
  Result<MonitorInfo> current_monitor_impl() override;
  Status set_fullscreen_on_impl(const MonitorInfo& monitor) override;

  std::string document_url_impl() override;
  Status post_to_page_impl(const std::string& message) override;

  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  // Reports a change of being on screen (visible and not minimized) or of
  // being occluded.
  void report_visibility();
  void report_fullscreen_change();
  // Covered whole by other windows, or cloaked (on another virtual desktop).
  bool compute_occluded() const;
  // Other windows moved, appeared, went or changed desktops: occlusion is
  // looked at again shortly after, once the burst of events is over.
  static void CALLBACK on_win_event(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);
  void schedule_occlusion_check();
  // Minimised: the rectangle it is restored to; otherwise none.
  std::optional<RECT> restored_rect() const;
  UINT dpi() const;
  // Outer size for a client area of `width` x `height` physical pixels.
  SIZE outer_for_client(LONG width, LONG height) const;
  void apply_system_theme();

  Win32Dispatcher& dispatcher_;
  HWND hwnd_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  WindowEventHandler* handler_ = nullptr;
  WindowContent* content_ = nullptr;
  std::function<void()> on_open_settings_;
  bool focusable_ = true;
  bool on_screen_ = false;
  bool occluded_ = false;
  std::vector<HWINEVENTHOOK> hooks_;
  // A hidden window cannot be maximized without being shown: the request
  // waits for show().
  bool maximize_on_show_ = false;
  // Fullscreen: the frame removed and the window over its whole monitor;
  // the placement and frame from before are put back when it ends.
  bool fullscreen_ = false;
  // Fullscreen over `monitor`; from fullscreen on another one it only moves.
  Status enter_fullscreen(HMONITOR monitor);
  bool restore_maximized_ = false;
  LONG_PTR saved_style_ = 0;
  RECT saved_rect_{};
  // The last requested client size, kept across programmatic moves to a
  // monitor of another DPI.
  bool placing_ = false;
  SIZE requested_client_{0, 0};
};

}  // namespace tkw::win32

// The main window (label "main"): a Win32 top-level window with the system's
// frame, created hidden, in physical pixels throughout (the process is
// per-monitor DPI aware, v2). What fills its client area (the web view) is a
// WindowContent. UI thread, except where a method says otherwise.
#pragma once

#include <windows.h>

#include <string>

#include "platform.h"

namespace tkw::win32 {

class Win32Dispatcher;

// Makes the process per-monitor DPI aware, v2 where the system has it (the
// manifest asks for the same), else v1. True when it is per-monitor aware
// afterwards. Call before the first window exists.
bool make_process_dpi_aware();

// What fills the client area: told of size and focus changes, and the way
// events reach the page.
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  virtual void resize(const RECT& client) = 0;
  // Hidden or minimized: nothing of it is on screen.
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  virtual Status emit(const std::string& event, const std::string& payload_json) = 0;
};

class MainWindow final : public Window {
 public:
  // Creates the window hidden with a 1440 x 900 content area (logical pixels,
  // so scaled by the monitor's DPI), minimum 760 x 520, #080909 before the
  // first paint and the executable's icon (resource 1).
  MainWindow(HINSTANCE instance, Win32Dispatcher& dispatcher);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void set_handler(WindowEventHandler* handler) { handler_ = handler; }
  void set_content(WindowContent* content);

  bool exists() const override { return hwnd_ != nullptr; }
  Status set_focusable(bool focusable) override;
  Status set_size(PhysicalSize size) override;
  Status set_position(PhysicalPosition pos) override;
  Status set_fullscreen(bool fullscreen) override;
  Status maximize() override;
  Status minimize() override;
  Status unminimize() override;
  Status show() override;
  Status hide() override;
  Status focus() override;

  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_fullscreen() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;

  Status emit(const std::string& event, const std::string& payload_json) override;

 private:
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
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
  bool focusable_ = true;
  // A hidden window cannot be maximized without being shown: the request
  // waits for show().
  bool maximize_on_show_ = false;
  // Fullscreen: the frame removed and the window over its whole monitor;
  // the placement and frame from before are put back when it ends.
  bool fullscreen_ = false;
  bool restore_maximized_ = false;
  LONG_PTR saved_style_ = 0;
  RECT saved_rect_{};
  // The last requested client size, kept across programmatic moves to a
  // monitor of another DPI.
  bool placing_ = false;
  SIZE requested_client_{0, 0};
};

}  // namespace tkw::win32

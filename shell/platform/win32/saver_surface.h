// The screen saver's share of the desktop on Windows, used by the clock's own
// screen saver (Win32SaverSurface) and by tockwell.scr's /s run alike: plain
// black top-most windows over monitors (BlackCovers), and an input hold
// (InputHold) that sees every key, button and pointer movement of the
// session through low-level hooks before any window does, the web view's
// included, and swallows it. UI thread only: the hooks are called on the
// thread that set them, from its message loop, and the windows are its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "platform.h"

namespace tkw::win32 {

class Win32Dispatcher;

// Black, borderless, top-most popup windows (no web view) that take no
// activation and show no pointer.
class BlackCovers {
 public:
  explicit BlackCovers(HINSTANCE instance) : instance_(instance) {}
  ~BlackCovers() { uncover(); }
  BlackCovers(const BlackCovers&) = delete;
  BlackCovers& operator=(const BlackCovers&) = delete;

  // One cover per rectangle (physical pixels of the virtual screen), in
  // place of those shown before. Fails with the system's text when a window
  // could not be made; the ones made stay.
  Status cover(const std::vector<RECT>& areas);
  void uncover();

  // Every monitor but the primary, in physical pixels.
  static std::vector<RECT> non_primary_monitors();

 private:
  HINSTANCE instance_;
  std::vector<HWND> windows_;
};

// Until stop(): the pointer is hidden, and every key, button, wheel and
// pointer movement in the session is swallowed. The first key or button
// press, wheel turn, or movement of more than a few pixels from where the
// pointer was at start() calls `on_end` with the input's tick, once, from
// inside the hook: it must only post work (a hook that takes long lets the
// input through, and one that keeps doing so is taken away by the system).
// After stop(), the releases of keys and buttons whose press it swallowed
// are swallowed too, so that no other window gets half a key press; then
// the hooks go. One hold at a time per process.
class InputHold {
 public:
  InputHold() = default;
  ~InputHold();
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

  Status start(std::function<void(DWORD tick)> on_end);
  void stop();
  bool holding() const { return holding_; }

 private:
  static LRESULT CALLBACK on_key(int code, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK on_mouse(int code, WPARAM wp, LPARAM lp);
  static void CALLBACK on_drain_timeout(HWND, UINT, UINT_PTR, DWORD);
  // Swallow (true) or pass on one event while holding or draining.
  bool take_key(WPARAM message, const KBDLLHOOKSTRUCT& key);
  bool take_mouse(WPARAM message, const MSLLHOOKSTRUCT& mouse);
  void end(DWORD tick);
  void unhook();

  std::function<void(DWORD)> on_end_;
  HHOOK keyboard_ = nullptr;
  HHOOK mouse_ = nullptr;
  bool holding_ = false;
  bool ended_ = false;
  bool cursor_hidden_ = false;
  POINT origin_{};
  LONG slack_ = 4;
  // Keys (virtual-key codes) and buttons (their down messages) pressed
  // while holding, until they are released.
  std::set<DWORD> keys_down_;
  std::set<WPARAM> buttons_down_;
  UINT_PTR drain_timer_ = 0;
};

// The clock's own screen saver on Windows: covers over the monitors it does
// not fill, and the hold. While it holds, the main window stays above other
// programs (it may not be the foreground window: Windows gives the
// foreground only to the program the user works with).
class Win32SaverSurface final : public SaverSurface {
 public:
  // `saw_input` hears of the input the hold swallowed (the idle watch counts
  // it); `dispatcher` brings the hold's word to the UI thread's loop.
  Win32SaverSurface(HINSTANCE instance, HWND main, Win32Dispatcher& dispatcher,
                    std::function<void(DWORD tick)> saw_input);
  ~Win32SaverSurface() override;

  Status cover(const std::vector<MonitorInfo>& monitors) override;
  void uncover() override;
  Status hold_input(std::function<void()> on_input) override;
  void release_input() override;

 private:
  HWND main_;
  Win32Dispatcher& dispatcher_;
  std::function<void(DWORD)> saw_input_;
  BlackCovers covers_;
  InputHold hold_;
  std::function<void()> on_input_;
  std::uint64_t generation_ = 0;
  bool was_topmost_ = false;
};

}  // namespace tkw::win32

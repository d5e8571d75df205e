#include "saver_surface.h"

#include <cstdlib>
#include <utility>

#include "dispatcher.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {

constexpr wchar_t kCoverClass[] = L"TockwellScreenSaverBlank";
// Pointer moves up to this far from where the pointer was when the hold
// began (either axis, pixels at 96 dpi) are a desk being touched, not the
// user.
constexpr int kMoveSlack = 4;
// How long the hold waits, after it ended, for the releases of the keys and
// buttons whose press it swallowed. A release can go missing (a secure
// attention sequence is never shown to hooks).
constexpr UINT kDrainMs = 3000;

// The hold whose hooks are set: hooks carry no context of their own.
InputHold* current = nullptr;

LRESULT CALLBACK cover_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETCURSOR) {
    SetCursor(nullptr);
    return TRUE;
  }
  if (msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool is_key_down(WPARAM message) { return message == WM_KEYDOWN || message == WM_SYSKEYDOWN; }

// A button's press, by its down message (and which X button), from its
// down or up message; 0 for other mouse messages.
WPARAM button_of(WPARAM message, DWORD mouse_data) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return WM_LBUTTONDOWN;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return WM_RBUTTONDOWN;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return WM_MBUTTONDOWN;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP: return WM_XBUTTONDOWN | (static_cast<WPARAM>(HIWORD(mouse_data)) << 16);
    default: return 0;
  }
}

bool is_button_down(WPARAM message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
         message == WM_XBUTTONDOWN;
}

}  // namespace

// ---- covers ---------------------------------------------------------------

Status BlackCovers::cover(const std::vector<RECT>& areas) {
  uncover();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = cover_proc;
  wc.hInstance = instance_;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kCoverClass;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  Status status;
  for (const RECT& r : areas) {
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kCoverClass,
                                  L"", WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                  nullptr, nullptr, instance_, nullptr);
    if (window == nullptr) {
      status = fail("A monitor could not be covered (" + win32_error_text(GetLastError()) + ").");
      continue;
    }
    ShowWindow(window, SW_SHOWNOACTIVATE);
    windows_.push_back(window);
  }
  return status;
}

void BlackCovers::uncover() {
  for (HWND window : windows_) DestroyWindow(window);
  windows_.clear();
}

std::vector<RECT> BlackCovers::non_primary_monitors() {
  std::vector<RECT> areas;
  const auto add = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info) && !(info.dwFlags & MONITORINFOF_PRIMARY)) {
      reinterpret_cast<std::vector<RECT>*>(data)->push_back(info.rcMonitor);
    }
    return TRUE;
  };
  EnumDisplayMonitors(nullptr, nullptr, add, reinterpret_cast<LPARAM>(&areas));
  return areas;
}

// ---- the hold -------------------------------------------------------------

InputHold::~InputHold() {
  stop();
  unhook();
}

Status InputHold::start(std::function<void(DWORD)> on_end) {
  stop();
  unhook();
  if (current != nullptr) return fail("Another input hold is under way.");
  on_end_ = std::move(on_end);
  ended_ = false;
  GetCursorPos(&origin_);
  slack_ = MulDiv(kMoveSlack, static_cast<int>(GetDpiForSystem()), USER_DEFAULT_SCREEN_DPI);
  current = this;
  const HINSTANCE module = GetModuleHandleW(nullptr);
  keyboard_ = SetWindowsHookExW(WH_KEYBOARD_LL, on_key, module, 0);
  mouse_ = SetWindowsHookExW(WH_MOUSE_LL, on_mouse, module, 0);
  if (keyboard_ == nullptr || mouse_ == nullptr) {
    const DWORD error = GetLastError();
    unhook();
    return fail("The input could not be watched (" + win32_error_text(error) + ").");
  }
  holding_ = true;
  ShowCursor(FALSE);
  cursor_hidden_ = true;
  return {};
}

void InputHold::stop() {
  if (cursor_hidden_) ShowCursor(TRUE);
  cursor_hidden_ = false;
  if (!holding_) return;
  holding_ = false;
  on_end_ = nullptr;
  if (keys_down_.empty() && buttons_down_.empty()) {
    unhook();
  } else {
    drain_timer_ = SetTimer(nullptr, 0, kDrainMs, on_drain_timeout);
  }
}

void InputHold::unhook() {
  if (keyboard_ != nullptr) UnhookWindowsHookEx(keyboard_);
  if (mouse_ != nullptr) UnhookWindowsHookEx(mouse_);
  keyboard_ = nullptr;
  mouse_ = nullptr;
  if (drain_timer_ != 0) KillTimer(nullptr, drain_timer_);
  drain_timer_ = 0;
  keys_down_.clear();
  buttons_down_.clear();
  if (current == this) current = nullptr;
}

void CALLBACK InputHold::on_drain_timeout(HWND, UINT, UINT_PTR, DWORD) {
  if (current != nullptr && !current->holding_) current->unhook();
}

void InputHold::end(DWORD tick) {
  if (ended_) return;
  ended_ = true;
  if (on_end_) on_end_(tick);
}

bool InputHold::take_key(WPARAM message, const KBDLLHOOKSTRUCT& key) {
  const bool ours = keys_down_.count(key.vkCode) != 0;
  if (is_key_down(message)) {
    // Auto-repeat of a key pressed while holding goes where its press went.
    if (!holding_) return ours;
    keys_down_.insert(key.vkCode);
    end(key.time);
    return true;
  }
  // A release: swallowed when its press was; one of a key pressed before
  // the hold began goes on, so that the program that saw the press sees
  // it end.
  if (!ours) return false;
  keys_down_.erase(key.vkCode);
  return true;
}

bool InputHold::take_mouse(WPARAM message, const MSLLHOOKSTRUCT& mouse) {
  const WPARAM button = button_of(message, mouse.mouseData);
  if (button != 0) {
    if (is_button_down(message)) {
      if (!holding_) return false;
      buttons_down_.insert(button);
      end(mouse.time);
      return true;
    }
    if (buttons_down_.erase(button) == 0) return false;
    return true;
  }
  if (!holding_) return false;
  if (message == WM_MOUSEMOVE) {
    if (std::labs(mouse.pt.x - origin_.x) > slack_ || std::labs(mouse.pt.y - origin_.y) > slack_) {
      end(mouse.time);
    }
    return true;
  }
  // The wheels.
  end(mouse.time);
  return true;
}

LRESULT CALLBACK InputHold::on_key(int code, WPARAM wp, LPARAM lp) {
  InputHold* self = current;
  if (code != HC_ACTION || self == nullptr) return CallNextHookEx(nullptr, code, wp, lp);
  const bool swallow = self->take_key(wp, *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp));
  if (!self->holding_ && self->keys_down_.empty() && self->buttons_down_.empty()) self->unhook();
  return swallow ? 1 : CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK InputHold::on_mouse(int code, WPARAM wp, LPARAM lp) {
  InputHold* self = current;
  if (code != HC_ACTION || self == nullptr) return CallNextHookEx(nullptr, code, wp, lp);
  const bool swallow = self->take_mouse(wp, *reinterpret_cast<const MSLLHOOKSTRUCT*>(lp));
  if (!self->holding_ && self->keys_down_.empty() && self->buttons_down_.empty()) self->unhook();
  return swallow ? 1 : CallNextHookEx(nullptr, code, wp, lp);
}

// ---- the clock's screen saver ---------------------------------------------

Win32SaverSurface::Win32SaverSurface(HINSTANCE instance, HWND main, Win32Dispatcher& dispatcher,
                                     std::function<void(DWORD)> saw_input)
    : main_(main), dispatcher_(dispatcher), saw_input_(std::move(saw_input)), covers_(instance) {}

Win32SaverSurface::~Win32SaverSurface() {
  release_input();
  uncover();
}

Status Win32SaverSurface::cover(const std::vector<MonitorInfo>& monitors) {
  std::vector<RECT> areas;
  for (const MonitorInfo& m : monitors) {
    areas.push_back({m.position.x, m.position.y, m.position.x + static_cast<LONG>(m.size.width),
                     m.position.y + static_cast<LONG>(m.size.height)});
  }
  return covers_.cover(areas);
}

void Win32SaverSurface::uncover() { covers_.uncover(); }

Status Win32SaverSurface::hold_input(std::function<void()> on_input) {
  release_input();
  on_input_ = std::move(on_input);
  const std::uint64_t generation = ++generation_;
  const Status status = hold_.start([this, generation](DWORD tick) {
    dispatcher_.post([this, generation, tick] {
      if (saw_input_) saw_input_(tick);
      if (generation != generation_ || !on_input_) return;
      const std::function<void()> done = std::move(on_input_);
      on_input_ = nullptr;
      done();
    });
  });
  if (!status) {
    on_input_ = nullptr;
    return status;
  }
  was_topmost_ = (GetWindowLongPtrW(main_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  if (!was_topmost_) {
    SetWindowPos(main_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return {};
}

void Win32SaverSurface::release_input() {
  if (!hold_.holding()) return;
  ++generation_;
  on_input_ = nullptr;
  hold_.stop();
  if (!was_topmost_) {
    SetWindowPos(main_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

}  // namespace tkw::win32

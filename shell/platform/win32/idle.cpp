#include "idle.h"

#include <algorithm>
#include <utility>

namespace tkw::win32 {

namespace {

constexpr wchar_t kTimerClass[] = L"TockwellIdleWatch";
constexpr UINT_PTR kLookTimer = 1;

// True when tick `a` comes after tick `b`, across a wrap of the counter.
bool later(DWORD a, DWORD b) { return static_cast<LONG>(a - b) > 0; }

DWORD system_now() { return GetTickCount(); }

DWORD system_last_input() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  // Documented not to fail with a right cbSize; should it, "now" reads as
  // input, which starts nothing.
  if (!GetLastInputInfo(&info)) return GetTickCount();
  return info.dwTime;
}

}  // namespace

IdleLook look_at_input(bool idle, DWORD idle_input, DWORD now, DWORD last_input, DWORD after_ms,
                       bool watching_end) {
  IdleLook look;
  // A last input stamped after "now" (the clocks are read one after the
  // other) is input just now.
  const DWORD since = later(last_input, now) ? 0 : now - last_input;
  // While idle, nothing needs a look before the next idle time could be
  // reached, unless someone waits for the input that ends it.
  const DWORD while_idle = watching_end ? kIdleEndPollMs : after_ms;
  if (idle) {
    if (!later(last_input, idle_input)) {
      look.idle = true;
      look.idle_input = idle_input;
      look.wake_in_ms = while_idle;
      return look;
    }
    // Input since: the watch counts again from it, and the next look is
    // when that count could reach the idle time.
    look.report = IdleLook::Report::kActive;
    look.wake_in_ms = since >= after_ms ? 0 : after_ms - since;
    return look;
  }
  if (since >= after_ms) {
    look.report = IdleLook::Report::kIdle;
    look.idle = true;
    look.idle_input = last_input;
    look.wake_in_ms = while_idle;
    return look;
  }
  look.wake_in_ms = after_ms - since;
  return look;
}

LastInputIdleWatch::LastInputIdleWatch(HINSTANCE instance, Ticks now, Ticks last_input)
    : now_(now ? std::move(now) : Ticks(system_now)),
      last_input_(last_input ? std::move(last_input) : Ticks(system_last_input)) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kTimerClass;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  timer_window_ = CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
  if (timer_window_ != nullptr) {
    SetWindowLongPtrW(timer_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

LastInputIdleWatch::~LastInputIdleWatch() {
  stop();
  if (timer_window_ != nullptr) DestroyWindow(timer_window_);
}

std::string LastInputIdleWatch::unavailable_reason() const {
  return timer_window_ != nullptr ? std::string()
                                  : "The program could not set up its idle watch.";
}

Status LastInputIdleWatch::start(std::chrono::milliseconds after, std::function<void()> on_idle,
                                 std::function<void()> on_active) {
  stop();
  if (timer_window_ == nullptr) return fail(unavailable_reason());
  after_ms_ = static_cast<DWORD>(
      std::clamp<std::int64_t>(after.count(), 0, static_cast<std::int64_t>(USER_TIMER_MAXIMUM)));
  on_idle_ = std::move(on_idle);
  on_active_ = std::move(on_active);
  watching_ = true;
  idle_ = false;
  // The first look comes from the loop: no callback inside this call.
  look_in(0);
  return {};
}

void LastInputIdleWatch::stop() {
  watching_ = false;
  on_idle_ = nullptr;
  on_active_ = nullptr;
  if (timer_window_ != nullptr) KillTimer(timer_window_, kLookTimer);
}

void LastInputIdleWatch::saw_input(DWORD tick) {
  if (!have_seen_ || later(tick, seen_input_)) seen_input_ = tick;
  have_seen_ = true;
}

DWORD LastInputIdleWatch::last_input() const {
  const DWORD system = last_input_();
  return have_seen_ && later(seen_input_, system) ? seen_input_ : system;
}

void LastInputIdleWatch::look_in(DWORD ms) {
  // SetTimer replaces the timer of the same id.
  SetTimer(timer_window_, kLookTimer, std::max<DWORD>(ms, USER_TIMER_MINIMUM), nullptr);
}

void LastInputIdleWatch::look() {
  if (!watching_) return;
  const IdleLook next = look_at_input(idle_, idle_input_, now_(), last_input(), after_ms_,
                                      static_cast<bool>(on_active_));
  idle_ = next.idle;
  idle_input_ = next.idle_input;
  look_in(next.wake_in_ms);
  if (next.report == IdleLook::Report::kNone) return;
  // By value: the callback may stop or restart the watch.
  const std::function<void()> callback =
      next.report == IdleLook::Report::kIdle ? on_idle_ : on_active_;
  if (callback) callback();
}

LRESULT CALLBACK LastInputIdleWatch::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && wp == kLookTimer) {
    auto* self = reinterpret_cast<LastInputIdleWatch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) self->look();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace tkw::win32

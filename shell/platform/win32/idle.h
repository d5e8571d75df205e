// How long the user has left the session alone, from GetLastInputInfo: the
// tick (GetTickCount's clock) of the last keyboard or pointer input to any
// program of this session. The system only counts, so the watch wakes when
// the idle time could first have been reached, computed from the last
// input, and polls a few times a second only while it is idle and someone
// waits for its end. UI thread only: the watch's timer is a window of this
// thread, and its callbacks run from this thread's message loop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "platform.h"

namespace tkw::win32 {

// How often an idle watch looks for the input that ends the idle time, when
// someone waits for it.
inline constexpr DWORD kIdleEndPollMs = 250;

// One look at the input clock, as a pure step (idle_test has its cases).
// `idle`: the watch has reported idle time that began with the input at
// tick `idle_input`. `watching_end`: someone waits for the first input
// after it. Ticks are GetTickCount's: they wrap after 49.7 days, and only
// differences of them mean anything.
struct IdleLook {
  enum class Report { kNone, kIdle, kActive };
  Report report = Report::kNone;
  bool idle = false;
  DWORD idle_input = 0;
  DWORD wake_in_ms = 0;  // when to look again
};
IdleLook look_at_input(bool idle, DWORD idle_input, DWORD now, DWORD last_input, DWORD after_ms,
                       bool watching_end);

class LastInputIdleWatch final : public IdleWatch {
 public:
  // The clock and the system's last input tick, replaceable in tests.
  using Ticks = std::function<DWORD()>;
  explicit LastInputIdleWatch(HINSTANCE instance, Ticks now = nullptr, Ticks last_input = nullptr);
  ~LastInputIdleWatch() override;
  LastInputIdleWatch(const LastInputIdleWatch&) = delete;
  LastInputIdleWatch& operator=(const LastInputIdleWatch&) = delete;

  std::string unavailable_reason() const override;
  Status start(std::chrono::milliseconds after, std::function<void()> on_idle,
               std::function<void()> on_active) override;
  void stop() override;

  // Input the program took for itself (the screen saver's input hold
  // swallows it before the system may count it), at tick `tick`: it counts
  // as the last input when it is newer than the system's.
  void saw_input(DWORD tick);

 private:
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void look();
  void look_in(DWORD ms);
  DWORD last_input() const;

  Ticks now_;
  Ticks last_input_;
  HWND timer_window_ = nullptr;  // message-only
  bool watching_ = false;
  DWORD after_ms_ = 0;
  bool idle_ = false;
  DWORD idle_input_ = 0;
  bool have_seen_ = false;
  DWORD seen_input_ = 0;
  std::function<void()> on_idle_;
  std::function<void()> on_active_;
};

}  // namespace tkw::win32

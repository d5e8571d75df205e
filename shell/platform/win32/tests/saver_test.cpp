// The screen saver's Windows pieces: the idle watch's steps (a table, the
// tick counter's wrap included) and the live watch on its own clock; the
// input hold against input sent through the system (SendInput from another
// thread, as a hook must not wait on its own thread), with a window of the
// test's own that must never see the input the hold took.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "idle.h"
#include "saver_surface.h"

namespace {

using tkw::win32::IdleLook;
using tkw::win32::InputHold;
using tkw::win32::kIdleEndPollMs;
using tkw::win32::LastInputIdleWatch;
using tkw::win32::look_at_input;
using Report = IdleLook::Report;

void pump_for(DWORD ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
}

template <class Done>
bool pump_until(Done done, DWORD ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    if (done()) return true;
    pump_for(10);
  }
  return done();
}

TEST(IdleLookTest, WakesWhenTheIdleTimeCouldFirstBeReachedAndReportsEachChangeOnce) {
  constexpr DWORD kAfter = 60000;
  constexpr DWORD kNearWrap = 0xFFFFFF00u;  // 256 ms before the counter wraps
  struct Case {
    const char* what;
    bool idle;
    DWORD idle_input, now, last_input;
    bool watching_end;
    IdleLook want;
  };
  const Case cases[] = {
      {"input 10 s ago: look again in 50 s", false, 0, 100000, 90000, false,
       {Report::kNone, false, 0, 50000}},
      {"exactly the idle time", false, 0, 160000, 100000, false,
       {Report::kIdle, true, 100000, kAfter}},
      {"idle, someone waits for the end: a few looks a second", false, 0, 170000, 100000, true,
       {Report::kIdle, true, 100000, kIdleEndPollMs}},
      {"still idle, nobody waits: nothing before another idle time", true, 100000, 230000,
       100000, false, {Report::kNone, true, 100000, kAfter}},
      {"input after the idle time began", true, 100000, 230000, 229000, true,
       {Report::kActive, false, 0, kAfter - 1000}},
      {"input noticed late, long ago already: look at once", true, 100000, 400000, 300000, false,
       {Report::kActive, false, 0, 0}},
      {"input stamped after now is input now", false, 0, 5000, 5010, false,
       {Report::kNone, false, 0, kAfter}},
      {"across the wrap: input before it, now after it", false, 0, 1000, kNearWrap, false,
       {Report::kNone, false, 0, kAfter - 1256}},
      {"across the wrap: idle reached", false, 0, kAfter - 256, kNearWrap, false,
       {Report::kIdle, true, kNearWrap, kAfter}},
      {"across the wrap: input after it ends idle time that began before", true, kNearWrap, 500,
       100, true, {Report::kActive, false, 0, kAfter - 400}},
  };
  for (const Case& c : cases) {
    const IdleLook got = look_at_input(c.idle, c.idle_input, c.now, c.last_input, kAfter,
                                       c.watching_end);
    EXPECT_EQ(got.report, c.want.report) << c.what;
    EXPECT_EQ(got.idle, c.want.idle) << c.what;
    if (c.want.idle) {
      EXPECT_EQ(got.idle_input, c.want.idle_input) << c.what;
    }
    EXPECT_EQ(got.wake_in_ms, c.want.wake_in_ms) << c.what;
  }
}

// The live watch on a clock of the test's: GetTickCount moved to just before
// its wrap, input when the test says.
struct Clock {
  DWORD offset = 0xFFFFFFFFu - GetTickCount() - 300;  // wraps 300 ms in
  std::atomic<DWORD> last_input{0};
  std::atomic<int> looks{0};
  DWORD now() const { return GetTickCount() + offset; }
  void input() { last_input = now(); }
  // A watch that reads this clock, counting its looks.
  LastInputIdleWatch watch() {
    return LastInputIdleWatch(
        GetModuleHandleW(nullptr),
        [this] {
          ++looks;
          return now();
        },
        [this] { return last_input.load(); });
  }
};

TEST(IdleWatchTest, ReportsIdleAfterTheTimeThenTheInputThatEndsItAcrossTheWrap) {
  Clock clock;
  clock.input();
  LastInputIdleWatch watch = clock.watch();
  EXPECT_EQ(watch.unavailable_reason(), "");
  std::vector<std::string> heard;
  DWORD idle_at = 0;
  ASSERT_TRUE(watch.start(
      std::chrono::milliseconds(600),
      [&] {
        heard.push_back("idle");
        idle_at = clock.now();
      },
      [&] { heard.push_back("active"); }));
  EXPECT_TRUE(heard.empty()) << "a callback ran inside start()";
  const DWORD started = clock.now();
  ASSERT_TRUE(pump_until([&] { return !heard.empty(); }, 3000));
  EXPECT_EQ(heard, std::vector<std::string>{"idle"});
  EXPECT_GE(idle_at - started, 550u) << "idle before its time";
  EXPECT_LE(idle_at - started, 1000u);
  // While the user was away it looked at start, then when the time could be
  // reached: no fast polling.
  EXPECT_LE(clock.looks.load(), 3);

  // Idle, with someone waiting for the end: a few looks a second.
  clock.looks = 0;
  pump_for(1000);
  EXPECT_GE(clock.looks.load(), 2);
  EXPECT_LE(clock.looks.load(), 6);
  clock.input();
  ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }, 1000));
  EXPECT_EQ(heard.back(), "active");

  // The user keeps working: input every 100 ms, looks only as each count
  // could have reached the time, and no report.
  clock.looks = 0;
  for (int i = 0; i < 12; ++i) {
    clock.input();
    pump_for(100);
  }
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_LE(clock.looks.load(), 4);

  // Stopped: nothing more, whatever the clock says.
  watch.stop();
  pump_for(900);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(IdleWatchTest, WithNobodyWaitingForTheEndItDoesNotPollAndCountsAgainFromInputItTookItself) {
  Clock clock;
  clock.input();
  LastInputIdleWatch watch = clock.watch();
  int idles = 0;
  ASSERT_TRUE(watch.start(std::chrono::milliseconds(400), [&] { ++idles; }, nullptr));
  ASSERT_TRUE(pump_until([&] { return idles == 1; }, 2000));
  clock.looks = 0;
  pump_for(300);
  EXPECT_LE(clock.looks.load(), 1) << "polled while idle with nobody waiting";
  // Input the system did not count (a hold swallowed it) counts all the same:
  // no new idle time before another 400 ms.
  watch.saw_input(clock.now());
  const DWORD seen = clock.now();
  ASSERT_TRUE(pump_until([&] { return idles == 2; }, 2000));
  EXPECT_GE(clock.now() - seen, 350u);
}

// ---- the input hold ---------------------------------------------------------

// A window of the test's, in front, that records the keys and buttons it gets.
struct Target {
  HWND hwnd = nullptr;
  static inline std::vector<UINT> got;
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) {
      got.push_back(msg);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  Target() {
    got.clear();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TockwellHoldTarget";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"target", WS_POPUP | WS_VISIBLE, 0, 0,
                           400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    SetCursorPos(200, 150);
    pump_for(300);
  }
  ~Target() { DestroyWindow(hwnd); }
};

// Input as the system gets it from a device, sent from another thread while
// this one runs its loop (the hooks are called from it, and SendInput waits
// for them).
void send(std::vector<INPUT> inputs) {
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    sent = true;
  });
  pump_until([&] { return sent.load(); }, 5000);
  sender.join();
  pump_for(300);
}

INPUT key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

INPUT mouse(DWORD flags, LONG dx = 0, LONG dy = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.dx = dx;
  in.mi.dy = dy;
  return in;
}

TEST(InputHoldTest, ANudgeEndsNothingAndTheKeyThatEndsItNeverReachesAWindow) {
  Target target;
  InputHold hold;
  std::vector<DWORD> ends;
  ASSERT_TRUE(hold.start([&](DWORD tick) { ends.push_back(tick); }));
  // Two pixels away and back: a desk being touched.
  POINT at{};
  GetCursorPos(&at);
  send({mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, MulDiv(at.x + 2, 65535, GetSystemMetrics(SM_CXSCREEN) - 1),
              MulDiv(at.y + 1, 65535, GetSystemMetrics(SM_CYSCREEN) - 1))});
  EXPECT_TRUE(ends.empty()) << "a nudge of two pixels ended the hold";

  const DWORD before = GetTickCount();
  send({key('F', false)});
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_GE(static_cast<LONG>(ends[0] - before), -50) << "the input's tick is not its time";
  send({key('F', true), key('F', false)});  // more input while it still holds: once
  EXPECT_EQ(ends.size(), 1u);
  hold.stop();
  // The release of the key whose press it took is taken too; then the hooks
  // are gone and input reaches the window again.
  send({key('F', true)});
  send({key('G', false), key('G', true)});
  EXPECT_EQ(Target::got, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP}))
      << "the window saw input the hold took, or missed input after it";
}

TEST(InputHoldTest, AClickOrALongMoveEndsItAndTheClicksReleaseGoesNowhere) {
  Target target;
  {
    InputHold hold;
    int ends = 0;
    ASSERT_TRUE(hold.start([&](DWORD) { ++ends; }));
    send({mouse(MOUSEEVENTF_LEFTDOWN)});
    EXPECT_EQ(ends, 1);
    hold.stop();
    send({mouse(MOUSEEVENTF_LEFTUP)});
  }
  {
    InputHold hold;
    int ends = 0;
    ASSERT_TRUE(hold.start([&](DWORD) { ++ends; }));
    send({mouse(MOUSEEVENTF_MOVE, 40, 30)});
    EXPECT_EQ(ends, 1);
    hold.stop();
  }
  EXPECT_EQ(Target::got, std::vector<UINT>{}) << "the window saw the click the hold took";
  send({mouse(MOUSEEVENTF_LEFTDOWN), mouse(MOUSEEVENTF_LEFTUP)});
  EXPECT_EQ(Target::got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

TEST(BlackCoversTest, CoverEachAreaInBlackAboveOtherWindowsAndGoAway) {
  Target target;
  tkw::win32::BlackCovers covers(GetModuleHandleW(nullptr));
  ASSERT_TRUE(covers.cover({RECT{10, 20, 110, 90}, RECT{150, 40, 250, 140}}));
  pump_for(300);
  HDC screen = GetDC(nullptr);
  for (POINT p : {POINT{50, 50}, POINT{200, 100}}) {
    HWND at = WindowFromPoint(p);
    EXPECT_NE(at, target.hwnd) << "a cover is not above a top-most window";
    EXPECT_TRUE(GetWindowLongPtrW(at, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    EXPECT_EQ(GetPixel(screen, p.x, p.y) & 0xFFFFFF, 0u);
  }
  EXPECT_EQ(GetForegroundWindow(), target.hwnd) << "a cover took the foreground";
  covers.uncover();
  pump_for(200);
  EXPECT_EQ(WindowFromPoint(POINT{50, 50}), target.hwnd);
  ReleaseDC(nullptr, screen);
}

}  // namespace

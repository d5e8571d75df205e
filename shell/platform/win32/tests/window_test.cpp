// The main window under wine, in physical pixels: created hidden at the
// configured size, floored at the minimum, placed and sized as asked,
// fullscreen over its whole monitor and back to where it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "dispatcher.h"
#include "main_window.h"

namespace {

using tkw::PhysicalPosition;
using tkw::PhysicalSize;
using tkw::win32::MainWindow;
using tkw::win32::Win32Dispatcher;

// Counts what the window reports, so a test can check both that an event came and how often. The
// same object serves as the window's handler and as the dispatcher's exit handler.
struct Recorder : tkw::WindowEventHandler {
  int resized = 0;
  int moved = 0;
  int exits = 0;
  // The answer given to the next close request; a test sets it before sending WM_CLOSE.
  CloseDecision close = CloseDecision::Cancel;
  int closes = 0;
  int closed = 0;
  int monitors_changed = 0;
  // Whether the window was on screen at each visibility report.
  std::vector<bool> visibility;
  // Must be set before the window is first shown, because on_visibility_changed queries it.
  HWND hwnd = nullptr;
  void on_resized() override { ++resized; }
  void on_moved() override { ++moved; }
  void on_visibility_changed() override {
    // A minimized window keeps its visible style, so IsWindowVisible alone would report it as on
    // screen. Reading the state inside the callback shows whether the change had already happened
    // when the report came.
    visibility.push_back(IsWindowVisible(hwnd) && !IsIconic(hwnd));
  }
  void on_closed() override { ++closed; }
  CloseDecision on_close_requested() override {
    ++closes;
    return close;
  }
  void on_exit_requested() override { ++exits; }
  void on_monitors_changed() override { ++monitors_changed; }
};

// Drains the thread's queue five times with 20 ms pauses, so about 100 ms in all: messages that
// arrive a little after the call that caused them are still dispatched before the test goes on.
void pump() {
  MSG msg;
  for (int i = 0; i < 5; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
}

// Logical units are defined at 96 dpi: 1440 at 144 dpi gives 2160 physical pixels. MulDiv rounds
// to the nearest integer.
LONG scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// As the program's manifest declares: physical pixels everywhere. Before any
// test makes a window.
const bool kDpiAware = tkw::win32::make_process_dpi_aware();

// TOCKWELL_EXPECT_DPI: the scale a run is meant to test (wine's LogPixels).
UINT expected_dpi() {
  // Unset, or not a number, gives 0, and SetUp then leaves the scale unchecked.
  const char* value = std::getenv("TOCKWELL_EXPECT_DPI");
  return value != nullptr ? static_cast<UINT>(std::atoi(value)) : 0;
}

// TOCKWELL_EXPECT_MONITORS: how many monitors the run's display has.
int expected_monitors() {
  const char* value = std::getenv("TOCKWELL_EXPECT_MONITORS");
  return value != nullptr ? std::atoi(value) : 0;
}

// Gives each test a fresh window, dispatcher and recorder. The window is declared after the other
// two, so it is destroyed first, while the dispatcher and handler it was given still exist.
class Window : public testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(GetModuleHandleW(nullptr), dispatcher_);
    ASSERT_TRUE(window_->exists());
    // The handler is attached after creation, so the counters hold nothing from the creation
    // itself.
    window_->set_handler(&recorder_);
    recorder_.hwnd = window_->hwnd();
    dispatcher_.set_exit_handler(&recorder_);
    dpi_ = GetDpiForWindow(window_->hwnd());
    ASSERT_TRUE(kDpiAware);
    if (expected_dpi() != 0) {
      // Stops a run meant for one scale from passing at another, where the scaled sizes would be
      // different numbers.
      ASSERT_EQ(dpi_, expected_dpi());
    }
  }
  Win32Dispatcher dispatcher_;
  Recorder recorder_;
  std::unique_ptr<MainWindow> window_;
  UINT dpi_ = 96;
};

TEST_F(Window, StartsHiddenWithTheConfiguredContentSizeTitleAndBackground) {
  EXPECT_FALSE(window_->is_visible().value());
  EXPECT_EQ(window_->inner_size().value(),
            (PhysicalSize{static_cast<std::uint32_t>(scaled(1440, dpi_)),
                          static_cast<std::uint32_t>(scaled(900, dpi_))}));
  wchar_t title[64] = {};
  GetWindowTextW(window_->hwnd(), title, 64);
  EXPECT_STREQ(title, L"Tockwell");
  const auto style = GetWindowLongPtrW(window_->hwnd(), GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);  // the system's frame

  // Before anything paints, the client area is #080909.
  ASSERT_TRUE(window_->set_position({40, 40}).ok());
  // GetPixel reads what is on the screen, so the window has to be shown and its messages handled
  // first.
  ASSERT_TRUE(window_->show().ok());
  pump();
  HDC dc = GetDC(window_->hwnd());
  // The device context covers the client area only, so (20, 20) lies inside the content and not on
  // the frame.
  const COLORREF pixel = GetPixel(dc, 20, 20);
  ReleaseDC(window_->hwnd(), dc);
  EXPECT_EQ(pixel, RGB(8, 9, 9));
}

TEST_F(Window, SizeAndPositionAreExactAndTheSizeHasAFloor) {
  // The size is that of the content, the position that of the outer frame; each is read back
  // through the matching getter.
  ASSERT_TRUE(window_->set_size({1200, 800}).ok());
  ASSERT_TRUE(window_->set_position({100, 80}).ok());
  EXPECT_EQ(window_->inner_size().value(), (PhysicalSize{1200, 800}));
  EXPECT_EQ(window_->outer_position().value(), (PhysicalPosition{100, 80}));
  // Only that a report came is checked, as one request may cause several.
  EXPECT_GT(recorder_.resized, 0);
  EXPECT_GT(recorder_.moved, 0);

  ASSERT_TRUE(window_->set_position({-300, 50}).ok());  // left of the primary screen
  EXPECT_EQ(window_->outer_position().value(), (PhysicalPosition{-300, 50}));

  // A size below the minimum is raised to it, not refused: at 96 dpi, 500x400 is accepted and
  // becomes 760x520.
  ASSERT_TRUE(window_->set_size({500, 400}).ok());
  EXPECT_EQ(window_->inner_size().value(),
            (PhysicalSize{static_cast<std::uint32_t>(scaled(760, dpi_)),
                          static_cast<std::uint32_t>(scaled(520, dpi_))}));
}

TEST_F(Window, FullscreenCoversTheMonitorAndRestoresThePlacement) {
  ASSERT_TRUE(window_->set_size({1200, 800}).ok());
  ASSERT_TRUE(window_->set_position({100, 80}).ok());
  ASSERT_TRUE(window_->show().ok());
  pump();

  ASSERT_TRUE(window_->set_fullscreen(true).ok());
  pump();
  EXPECT_TRUE(window_->is_fullscreen().value());
  EXPECT_FALSE(window_->is_maximized().value());
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the structure's size is filled in first.
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_->hwnd(), MONITOR_DEFAULTTONEAREST), &monitor);
  RECT rect{};
  GetWindowRect(window_->hwnd(), &rect);
  EXPECT_EQ(rect.left, monitor.rcMonitor.left);
  EXPECT_EQ(rect.top, monitor.rcMonitor.top);
  EXPECT_EQ(rect.right, monitor.rcMonitor.right);
  EXPECT_EQ(rect.bottom, monitor.rcMonitor.bottom);
  // Content as large as the whole monitor means that no frame is left around it.
  EXPECT_EQ(window_->inner_size().value(),
            (PhysicalSize{static_cast<std::uint32_t>(monitor.rcMonitor.right - monitor.rcMonitor.left),
                          static_cast<std::uint32_t>(monitor.rcMonitor.bottom - monitor.rcMonitor.top)}));
  EXPECT_EQ(GetWindowLongPtrW(window_->hwnd(), GWL_STYLE) & WS_CAPTION, 0);

  ASSERT_TRUE(window_->set_fullscreen(false).ok());
  pump();
  EXPECT_FALSE(window_->is_fullscreen().value());
  // Size and position must both come back exactly, not merely the window style.
  EXPECT_EQ(window_->inner_size().value(), (PhysicalSize{1200, 800}));
  EXPECT_EQ(window_->outer_position().value(), (PhysicalPosition{100, 80}));
  EXPECT_EQ(GetWindowLongPtrW(window_->hwnd(), GWL_STYLE) & WS_CAPTION, WS_CAPTION);
}

TEST_F(Window, MaximizeWaitsForShowAndSurvivesFullscreen) {
  ASSERT_TRUE(window_->set_size({1200, 800}).ok());
  ASSERT_TRUE(window_->maximize().ok());
  // Maximizing must not show the window as a side effect; the request is remembered, so
  // is_maximized already answers true while it is hidden.
  EXPECT_FALSE(window_->is_visible().value());  // a hidden window stays hidden
  EXPECT_TRUE(window_->is_maximized().value());
  ASSERT_TRUE(window_->show().ok());
  pump();
  EXPECT_TRUE(window_->is_visible().value());
  EXPECT_TRUE(IsZoomed(window_->hwnd()));
  EXPECT_TRUE(window_->is_maximized().value());

  ASSERT_TRUE(window_->set_fullscreen(true).ok());
  pump();
  // Fullscreen and maximized are never reported together here, yet the maximized state has to be
  // kept, because leaving fullscreen returns to it.
  EXPECT_FALSE(window_->is_maximized().value());
  ASSERT_TRUE(window_->set_fullscreen(false).ok());
  pump();
  EXPECT_TRUE(window_->is_maximized().value());
}

TEST_F(Window, MinimizeAndUnminimize) {
  ASSERT_TRUE(window_->show().ok());
  pump();
  ASSERT_TRUE(window_->minimize().ok());
  pump();
  EXPECT_TRUE(window_->is_minimized().value());
  ASSERT_TRUE(window_->unminimize().ok());
  pump();
  EXPECT_FALSE(window_->is_minimized().value());
  ASSERT_TRUE(window_->hide().ok());
  EXPECT_FALSE(window_->is_visible().value());
}

// Every time the window goes on or off screen (shown, minimized, restored,
// hidden) the handler hears of it once, after the change; requests that
// change nothing report nothing.
TEST_F(Window, VisibilityChangesAreReportedOnceEach) {
  ASSERT_TRUE(window_->set_size({1000, 700}).ok());
  pump();
  EXPECT_TRUE(recorder_.visibility.empty());  // hidden all along
  ASSERT_TRUE(window_->show().ok());
  pump();
  ASSERT_TRUE(window_->show().ok());
  ASSERT_TRUE(window_->set_size({1100, 700}).ok());
  pump();
  ASSERT_TRUE(window_->minimize().ok());
  pump();
  ASSERT_TRUE(window_->unminimize().ok());
  pump();
  ASSERT_TRUE(window_->hide().ok());
  pump();
  ASSERT_TRUE(window_->hide().ok());
  pump();
  // Show, minimize, unminimize and hide give the four entries in that order. The second show, both
  // resizes and the second hide add none.
  EXPECT_EQ(recorder_.visibility, (std::vector<bool>{true, false, true, false}));
}

TEST_F(Window, ANonFocusableWindowIsShownWithoutActivation) {
  ASSERT_TRUE(window_->set_focusable(false).ok());
  EXPECT_NE(GetWindowLongPtrW(window_->hwnd(), GWL_EXSTYLE) & WS_EX_NOACTIVATE, 0);
  ASSERT_TRUE(window_->show().ok());
  pump();
  EXPECT_TRUE(window_->is_visible().value());
  // GetActiveWindow answers for the calling thread, which is the one that created this window.
  EXPECT_NE(GetActiveWindow(), window_->hwnd());
  // Asking for focus is an error while the window is not focusable, not a silent success.
  EXPECT_FALSE(window_->focus().ok());
  ASSERT_TRUE(window_->set_focusable(true).ok());
  EXPECT_EQ(GetWindowLongPtrW(window_->hwnd(), GWL_EXSTYLE) & WS_EX_NOACTIVATE, 0);
}

TEST_F(Window, ACloseGoesThroughTheHandler) {
  ASSERT_TRUE(window_->show().ok());
  recorder_.close = Recorder::CloseDecision::Cancel;
  // SendMessageW to a window of the same thread returns after its procedure has run, so the
  // counters can be checked without pumping.
  SendMessageW(window_->hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(recorder_.closes, 1);
  EXPECT_TRUE(window_->exists());
  EXPECT_EQ(recorder_.closed, 0);

  recorder_.close = Recorder::CloseDecision::Proceed;
  SendMessageW(window_->hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(recorder_.closes, 2);
  EXPECT_FALSE(window_->exists());
  // The object outlives its native window: calls made after the close report failure.
  EXPECT_FALSE(window_->show().ok());
  EXPECT_EQ(recorder_.closed, 1);  // the core ends the program then
}

TEST_F(Window, MonitorsAreListedByNameAndFullscreenGoesToEach) {
  const auto monitors = window_->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  // SM_CMONITORS counts display monitors only, so the list must hold no pseudo-monitors.
  ASSERT_EQ(monitors.value().size(), static_cast<std::size_t>(GetSystemMetrics(SM_CMONITORS)));
  if (expected_monitors() != 0) {
    ASSERT_EQ(monitors.value().size(), static_cast<std::size_t>(expected_monitors()));
  }
  for (const tkw::MonitorInfo& m : monitors.value()) {
    std::cout << "monitor: \"" << m.name << "\" " << m.size.width << "x" << m.size.height << " at "
              << m.position.x << "," << m.position.y << "\n";
    EXPECT_FALSE(m.name.empty());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name has the device prefix.
    EXPECT_NE(m.name.rfind("\\\\.\\", 0), 0u) << m.name;  // not the raw "\\.\DISPLAY1"
    EXPECT_GT(m.size.width, 0u);
    EXPECT_GT(m.size.height, 0u);
  }

  ASSERT_TRUE(window_->set_size({1200, 800}).ok());
  ASSERT_TRUE(window_->set_position({60, 50}).ok());
  ASSERT_TRUE(window_->show().ok());
  pump();
  // At a high scale the minimum size may be above the size asked for.
  const PhysicalSize placed_size = window_->inner_size().value();
  // Each in turn, from fullscreen on the one before.
  for (const tkw::MonitorInfo& m : monitors.value()) {
    ASSERT_TRUE(window_->set_fullscreen_on(m).ok()) << m.name;
    pump();
    EXPECT_TRUE(window_->is_fullscreen().value());
    EXPECT_EQ(window_->outer_position().value(), m.position) << m.name;
    EXPECT_EQ(window_->inner_size().value(), m.size) << m.name;
    // Compares the whole description, so the monitor reported must equal the list's entry.
    EXPECT_EQ(window_->current_monitor().value(), m);
  }
  // One pixel off is enough to match no listed monitor. The request must fail, not fall back to a
  // nearby one.
  tkw::MonitorInfo absent = monitors.value().front();
  absent.position.x += 1;
  EXPECT_FALSE(window_->set_fullscreen_on(absent).ok());

  ASSERT_TRUE(window_->set_fullscreen(false).ok());
  pump();
  // The windowed placement from before the first fullscreen must return. Moving from monitor to
  // monitor must not replace it with a fullscreen rectangle.
  EXPECT_EQ(window_->inner_size().value(), placed_size);
  EXPECT_EQ(window_->outer_position().value(), (PhysicalPosition{60, 50}));

  // What the system sends when a monitor comes, goes or changes its mode.
  SendMessageW(window_->hwnd(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  // The message was sent, not posted, so the report has already arrived.
  EXPECT_EQ(recorder_.monitors_changed, 1);
}

}  // namespace

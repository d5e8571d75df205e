/*
 * Checks what the tray icon, its menu, a close, a second start and a quit request do to the
 * window, and in which order. Each test acts on a started app and compares the requests it logged;
 * the fake dispatcher's clock moves only when a test advances it, so the 220 ms between the start
 * of the fade and the hide can be cut exactly. The last test builds an app without a window, where
 * only the exits may still do anything.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"
#include "preferences.h"
#include "window_state.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kStart = "window.emit(window:tray-hide-start,null)";
// Sent after a hide as well as after a show, so the page returns to its normal look in both cases.
const std::string kReset = "window.emit(window:tray-hide-reset,null)";

class Tray : public test::AppFixture {
 protected:
  void SetUp() override {
    // Written before start(), which reads them.
    write_prefs(format_preferences({true, false, false}));
    start();
    // A first start opens maximised. A normal window is needed here, since the quit tests expect
    // its own size and position in the saved file.
    fake.window.maximized = false;
  }
};

TEST_F(Tray, ClickOnAShownWindowFadesThenHidesAfter220ms) {
  fake.tray.click();
  // requests() leaves out the queries the app makes of the window, which stay in log.calls and end
  // in a question mark.
  EXPECT_EQ(fake.log.requests(), (Calls{kStart, "dispatch.post_after(220)"}));
  // One millisecond short of the delay, then the last one: the window must still be there at 219
  // and gone at 220.
  fake.dispatcher.advance(milliseconds(219));
  EXPECT_TRUE(fake.window.visible);
  fake.dispatcher.advance(milliseconds(1));
  EXPECT_FALSE(fake.window.visible);
  EXPECT_EQ(fake.log.requests(),
            (Calls{kStart, "dispatch.post_after(220)", "window.hide", kReset}));
}

TEST_F(Tray, ClickOnAHiddenOrMinimisedWindowBringsItBack) {
  // The second pair is a window that calls itself visible while minimised. It counts as not shown,
  // so the click restores it and does not hide it.
  const std::pair<bool, bool> states[] = {{false, false}, {true, true}, {false, true}};
  for (const auto& [visible, minimized] : states) {
    fake.window.visible = visible;
    fake.window.minimized = minimized;
    fake.log.calls.clear();
    fake.tray.click();
    EXPECT_EQ(fake.log.requests(),
              (Calls{"window.unminimize", "window.show", "window.focus", kReset}));
  }
}

// A second start of the program asks this one for its window: hidden to the
// tray, minimised or behind others, it comes forward shown, restored and
// focused.
TEST_F(Tray, ASecondStartBringsTheWindowForwardFromWhereverItIs) {
  // Unlike a click, which would hide it, a second start also brings forward a window that is
  // already shown, hence the fourth pair.
  const std::pair<bool, bool> states[] = {{false, false}, {true, true}, {false, true}, {true, false}};
  for (const auto& [visible, minimized] : states) {
    fake.window.visible = visible;
    fake.window.minimized = minimized;
    // Cleared so that the focus checked below can only come from this request.
    fake.window.focused = false;
    fake.log.calls.clear();
    app().on_activation_requested();
    EXPECT_EQ(fake.log.requests(),
              (Calls{"window.unminimize", "window.show", "window.focus", kReset}));
    EXPECT_TRUE(fake.window.visible && !fake.window.minimized && fake.window.focused);
  }
}

TEST_F(Tray, FailedQueriesCountAsHiddenAndNotMinimised) {
  // The window is in fact visible, but the failed query counts as hidden, so the click shows it
  // and does not fade it.
  fake.log.failing = {"window.is_visible"};
  fake.tray.click();
  EXPECT_EQ(fake.log.requests().front(), "window.unminimize");

  // The window is visible again by now; a failed query counts as not minimised, so this click
  // starts the fade.
  fake.log.failing = {"window.is_minimized"};
  fake.log.calls.clear();
  fake.tray.click();
  EXPECT_EQ(fake.log.requests().front(), kStart);
}

TEST_F(Tray, TwoQuickHidesGiveTwoHidesAndAShowInBetweenIsUndone) {
  fake.tray.click();
  fake.dispatcher.advance(milliseconds(50));
  fake.tray.click();  // still visible during the fade
  fake.dispatcher.advance(milliseconds(100));
  fake.tray.choose("open");  // shown again within 220 ms
  // The clicks came at 0 and 50 ms, so their hides are due at 220 and 270. The open at 150 cancels
  // neither, and both run within this step, each with its own reset.
  fake.dispatcher.advance(milliseconds(500));
  EXPECT_EQ(fake.log.requests(),
            (Calls{kStart, "dispatch.post_after(220)", kStart, "dispatch.post_after(220)",
                   "window.unminimize", "window.show", "window.focus", kReset, "window.hide",
                   kReset, "window.hide", kReset}));
  EXPECT_FALSE(fake.window.visible);
}

TEST_F(Tray, APendingHideSkipsAWindowDestroyedMeanwhile) {
  fake.tray.click();
  // The timer is already running, so the check for a living window has to be made when it fires.
  // Neither the hide nor the reset may follow.
  fake.window.alive = false;
  fake.dispatcher.advance(milliseconds(220));
  EXPECT_EQ(fake.log.requests(), (Calls{kStart, "dispatch.post_after(220)"}));
}

TEST_F(Tray, OpenOnAShownWindowStillFocusesAndEmitsTheReset) {
  fake.tray.choose("open");
  EXPECT_EQ(fake.log.requests(),
            (Calls{"window.unminimize", "window.show", "window.focus", kReset}));
}

// The tray's Exit, and another program asking this one to end (the
// installer does before it replaces the files): the same steps.
class Quit : public Tray, public testing::WithParamInterface<const char*> {};

TEST_P(Quit, SetsQuittingSavesThenAsksForExitCodeZero) {
  fake.window.size = {1000, 700};
  fake.window.position = {100, 80};
  if (std::string(GetParam()) == "tray") {
    fake.tray.choose("exit");
  } else {
    app().on_quit_requested();
  }
  EXPECT_TRUE(app().state()->isQuitting.load());
  EXPECT_EQ(fake.dispatcher.exit_code, 0);
  // A quit does not fade or hide the window; the save makes queries only, which requests() does
  // not list.
  EXPECT_EQ(fake.log.requests(), (Calls{"dispatch.request_exit(0)"}));
  EXPECT_EQ(test::read_text(data() / "window-state.json"),
            format_window_state({1000, 700, 100, 80, false}));
  // The save came before the exit request.
  const auto& calls = fake.log.calls;
  const auto exit_at = std::find(calls.begin(), calls.end(), "dispatch.request_exit(0)");
  // Searches only the calls ahead of the exit request. The size query belongs to the save, so
  // finding it there proves the order.
  EXPECT_NE(std::find(calls.begin(), exit_at, "window.inner_size?"), exit_at);
  // From now on a close is never turned into a hide.
  EXPECT_EQ(app().on_close_requested(), WindowEventHandler::CloseDecision::Proceed);
}

// \"tray\" goes through the menu; the other value calls on_quit_requested directly.
INSTANTIATE_TEST_SUITE_P(Tray, Quit, testing::Values("tray", "request"));

TEST_F(Tray, UnknownMenuItemsAreIgnored) {
  // Ids are compared exactly, so a different case is unknown too. The full log stays empty: not
  // even a query is made.
  for (const char* id : {"", "Open", "EXIT", "quit"}) fake.tray.choose(id);
  EXPECT_TRUE(fake.log.calls.empty());
  EXPECT_FALSE(app().state()->isQuitting.load());
}

TEST_F(Tray, CloseThenHideEmitsStartAtOnceAndResetAfterTheHide) {
  // The close is refused and becomes the same fade and hide as a click on the tray.
  EXPECT_EQ(app().on_close_requested(), WindowEventHandler::CloseDecision::Cancel);
  fake.dispatcher.advance(milliseconds(220));
  EXPECT_EQ(fake.log.requests(),
            (Calls{kStart, "dispatch.post_after(220)", "window.hide", kReset}));
}

TEST(TrayWithoutWindow, HandlersDoNothingButExitStillExits) {
  test::FakePlatform fake;
  test::TempDir root;
  fake.folders.folder = root.path();
  // Has to be set before the platform is handed to the app.
  fake.has_window = false;
  App app(fake.platform());
  ASSERT_TRUE(app.setup(false).ok());
  fake.log.calls.clear();
  fake.tray.click();
  fake.tray.choose("open");
  fake.tray.choose("exit");
  app.on_quit_requested();
  // Compares the full log, so without a window there is no query for a save either, just one exit
  // request from each way of quitting.
  EXPECT_EQ(fake.log.calls, (Calls{"dispatch.request_exit(0)", "dispatch.request_exit(0)"}));
}

}  // namespace
}  // namespace tkw

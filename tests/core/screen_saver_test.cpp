/*
 * Drives the screen saver through the fake platform: the idle callback starts it, and input, a
 * tray click, a second start or exit ends it. Some cases wire a ScreenSaver by hand to compare the
 * window before and after, while others start the whole application and go through its commands
 * and settings file. State is read from the fakes' fields, and the shared call log shows which
 * events reached the page. Settings and idle reasons have to be in place before start(). Idle time
 * passes only when a test calls idle(), so no case waits for real minutes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "keep_awake.h"
#include "screen_saver.h"
#include "screens.h"
#include "tray.h"
#include "window_state.h"

namespace tkw {
namespace {

using Calls = std::vector<std::string>;
using test::read_text;
using test::write_text;
using test::FakeWindow;

// The two monitors stand side by side: the left one is 1024 wide, so the right one begins at x =
// 1024. Their different sizes show which one a fullscreen window has taken.
const MonitorInfo kLeft{"DUMMY0", {0, 0}, {1024, 768}};
const MonitorInfo kRight{"DUMMY1", {1024, 0}, {800, 600}};

class ScreenSaverTest : public test::AppFixture {
 protected:
  ScreenSaverTest() {
    fake.window.monitor_list = {kLeft, kRight};
    fake.window.on = kLeft;
  }
  // Writes the settings in the program's own format; the tests call it before start() so that the
  // application comes up with them.
  void store(ScreenSettings settings) {
    write_text(data() / kScreensFile, format_screen_settings(settings));
  }
  // The window as the user would see it.
  struct Look {
    bool visible, minimized, maximized, fullscreen;
    PhysicalSize size;
    PhysicalPosition position;
    // Compares all the members. The monitor is not among them, so a test that cares about it
    // checks `on` separately.
    bool operator==(const Look&) const = default;
  };
  Look look() const {
    const FakeWindow& w = fake.window;
    return {w.visible, w.minimized, w.maximized, w.fullscreen, w.size, w.position};
  }
  Calls saver_events() const {
    // The prefix stops before the payload, so both the true and the false event match, in the
    // order they were sent.
    return fake.log.starting_with("window.emit(window:screen-saver");
  }
};

TEST_F(ScreenSaverTest, ShowsOnTheChosenDisplayAndPutsEveryWindowStateBackExactly) {
  struct Case {
    const char* what;
    void (*arrange)(FakeWindow&);
  };
  const Case cases[] = {
      {"windowed", [](FakeWindow&) {}},
      {"hidden in the tray", [](FakeWindow& w) { w.visible = false; }},
      {"minimised", [](FakeWindow& w) { w.minimized = true; }},
      {"maximised", [](FakeWindow& w) { w.maximized = true; }},
      {"fullscreen on the other monitor",
       [](FakeWindow& w) {
         // Sets the monitor, position and size together, the same state the fake's
         // set_fullscreen_on leaves behind.
         w.fullscreen = true;
         w.on = kLeft;
         w.position = kLeft.position;
         w.size = kLeft.size;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWindow& w = fake.window;
    // The cases share one fake window, so each starts from the same 900x600 window on the left
    // monitor before its own change is made.
    w.visible = true;
    w.minimized = w.maximized = w.fullscreen = false;
    w.on = kLeft;
    w.size = {900, 600};
    w.position = {40, 30};
    c.arrange(w);
    const Look before = look();

    // Chooses the right monitor, one minute of idle time, and covers for the other displays. The
    // window starts on the left one, so the saver has to move it.
    Screens screens(ScreenSettings{"DUMMY1 800x600", "DUMMY1 — 800 × 600", 1, true});
    KeepAwake keep_awake;
    ScreenSaver saver(screens, keep_awake);
    saver.configure(fake.platform());
    ASSERT_EQ(fake.idle.after, std::chrono::minutes(1));
    // Drops the set-up calls, so the event checks below see only what the saver sends from here
    // on.
    fake.log.calls.clear();
    fake.idle.idle();

    EXPECT_TRUE(saver.active());
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.minimized);
    EXPECT_TRUE(w.fullscreen);
    EXPECT_EQ(w.on, kRight);
    // Only the left monitor is covered; the right one carries the window itself.
    ASSERT_EQ(fake.saver.covered.size(), 1u);
    EXPECT_EQ(fake.saver.covered[0], kLeft);
    EXPECT_TRUE(fake.saver.holding);
    EXPECT_EQ(saver_events(), Calls{"window.emit(window:screen-saver,true)"});

    fake.saver.input();
    EXPECT_FALSE(saver.active());
    EXPECT_FALSE(fake.saver.holding);
    EXPECT_TRUE(fake.saver.covered.empty());
    EXPECT_EQ(saver_events(), (Calls{"window.emit(window:screen-saver,true)",
                                     "window.emit(window:screen-saver,false)"}));
    // For a maximised window both size and position are copied from `before`, which takes them out
    // of the comparison; the four flags still have to match.
    Look after = look();
    // A maximised window's size is the window manager's to give back.
    if (before.maximized) after.size = before.size, after.position = before.position;
    EXPECT_EQ(after, before);
    if (before.fullscreen) {
      EXPECT_EQ(w.on, kLeft);
    }
    // The watch goes on for the next time.
    EXPECT_TRUE(fake.idle.after.has_value());
    // The fakes outlive this local saver, so it is stopped before it goes out of scope and the
    // next case configures a new one.
    saver.stop();
  }
}

TEST_F(ScreenSaverTest, TheSettingsStartAndStopTheWatchAndLandInTheFile) {
  // Shortens the idle minute to 100 ms, so five minutes must reach the idle watch as 500 ms.
  fake.minute = std::chrono::milliseconds(100);
  start();
  EXPECT_FALSE(fake.idle.after.has_value());  // off by default

  auto got = call("set_screen_saver", R"({"minutes":5,"blankOthers":false})");
  ASSERT_TRUE(got.ok()) << got.error();
  const auto record = nlohmann::json::parse(got.value());
  EXPECT_EQ(record["screenSaverMinutes"], 5);
  EXPECT_EQ(record["blankOtherDisplays"], false);
  EXPECT_EQ(record["screenSaverUnavailable"], "");
  EXPECT_EQ(fake.idle.after, std::chrono::milliseconds(500));
  EXPECT_EQ(parse_screen_settings(read_text(data() / kScreensFile)),
            (ScreenSettings{"", "", 5, false}));

  // Refused in turn: a number of minutes that is not on offer, a number sent as a string, a
  // fraction type even though its value is whole, and a missing member. The checks after the loop
  // show that a refusal changes neither the running watch nor the file.
  for (const char* args : {R"({"minutes":2,"blankOthers":true})", R"({"minutes":"5","blankOthers":true})",
                           R"({"minutes":5.0,"blankOthers":true})", R"({"minutes":5})"}) {
    EXPECT_FALSE(call("set_screen_saver", args).ok()) << args;
  }
  EXPECT_EQ(fake.idle.after, std::chrono::milliseconds(500));
  EXPECT_EQ(parse_screen_settings(read_text(data() / kScreensFile))->screenSaverMinutes, 5);

  // Zero minutes is accepted and means off, so the watch has to stop.
  ASSERT_TRUE(call("set_screen_saver", R"({"minutes":0,"blankOthers":false})").ok());
  EXPECT_FALSE(fake.idle.after.has_value());
}

TEST_F(ScreenSaverTest, ADesktopWithoutIdleTimeSaysWhyAndNothingStarts) {
  fake.idle.reason = "No idle time here.";
  // Ten minutes are stored, so the watch stays off because of the desktop's reason and not because
  // the saver is turned off.
  store({"", "", 10, true});
  start();
  EXPECT_FALSE(fake.idle.after.has_value());
  auto got = call("get_displays");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(nlohmann::json::parse(got.value())["screenSaverUnavailable"], "No idle time here.");
}

TEST_F(ScreenSaverTest, HoldsNoKeepAwakeWhileItShowsAndTakesItBackAfter) {
  write_prefs(R"({"minimizeToTray":false,"startAtLogin":false,"openFullscreen":true})");
  store({"", "", 1, true});
  start();
  fake.window.visible = true;
  ASSERT_TRUE(call("set_keep_awake", R"({"enabled":true})").ok());
  ASSERT_TRUE(fake.screen.held);
  fake.idle.idle();
  // The inhibitor is let go while the saver shows, although the user's keep-awake setting was not
  // changed. Input takes it back without a new command.
  EXPECT_FALSE(fake.screen.held);
  app().on_resized();  // window events while it shows ask for nothing
  app().on_visibility_changed();
  EXPECT_FALSE(fake.screen.held);
  fake.saver.input();
  EXPECT_TRUE(fake.screen.held);
}

TEST_F(ScreenSaverTest, WithTheOtherDisplaysInUseInputAnywhereEndsIt) {
  store({"", "", 1, false});
  start();
  fake.window.visible = true;
  // With the other displays left in use there is no cover, so the saver relies on the idle watch
  // to report the first input.
  EXPECT_TRUE(fake.idle.watches_end());
  fake.idle.idle();
  EXPECT_TRUE(fake.log.starting_with("saver.cover").empty());
  EXPECT_TRUE(app().state()->screenSaver.active());
  fake.idle.active();
  EXPECT_FALSE(app().state()->screenSaver.active());

  // Over black monitors the desktop's word alone (a pointer nudge) ends nothing.
  ASSERT_TRUE(call("set_screen_saver", R"({"minutes":1,"blankOthers":true})").ok());
  // Nobody waits for the desktop's word then, so a watch need not poll.
  EXPECT_FALSE(fake.idle.watches_end());
  fake.idle.idle();
  // Reaches no callback, since the watch was started without one for the end of idle time; only
  // the held input can end the saver now.
  fake.idle.active();
  EXPECT_TRUE(app().state()->screenSaver.active());
  fake.saver.input();
  EXPECT_FALSE(app().state()->screenSaver.active());
}

TEST_F(ScreenSaverTest, ExitTrayAndASecondStartFindTheWindowAsTheUserLeftIt) {
  store({"", "", 1, true});
  start();
  fake.window.visible = true;
  fake.window.maximized = false;  // a first start opens maximised
  fake.window.size = {900, 600};
  fake.window.position = {40, 30};

  fake.idle.idle();
  // The click has to end the saver as well as act on the window, or the window would still be
  // fullscreen when it is next shown.
  fake.tray.click();  // hides the window, as it would have without the screen saver
  EXPECT_FALSE(app().state()->screenSaver.active());
  EXPECT_FALSE(fake.window.fullscreen);

  fake.window.visible = true;
  fake.idle.idle();
  app().on_activation_requested();
  EXPECT_FALSE(app().state()->screenSaver.active());
  EXPECT_FALSE(fake.window.fullscreen);
  EXPECT_TRUE(fake.window.visible);

  // The third round leaves the saver running on purpose, so that exit has to end it.
  fake.idle.idle();
  ASSERT_TRUE(fake.window.fullscreen);
  app().on_exit_requested();
  EXPECT_FALSE(fake.window.fullscreen);
  EXPECT_FALSE(fake.idle.after.has_value());
  const auto saved = nlohmann::json::parse(read_text(data() / kWindowStateFile));
  // The file holds 900 by 600, the size from before the saver, and not that of a monitor.
  EXPECT_EQ(saved["width"], 900);
  EXPECT_EQ(saved["height"], 600);
}

TEST(TestIdleMinuteTest, TakesWholeMillisecondsInRangeAndAnythingElseIsAMinute) {
  using std::chrono::milliseconds;
  // The range is 100 to 60000 with both ends included, so 99 and 60001 fall back to a full minute.
  // A leading space is accepted but trailing text is not, and a number too large for an integer
  // falls back as well.
  const struct {
    const char* text;
    milliseconds minute;
  } cases[] = {
      {nullptr, milliseconds(60000)}, {"5000", milliseconds(5000)},  {"100", milliseconds(100)},
      {"60000", milliseconds(60000)}, {"99", milliseconds(60000)},   {"60001", milliseconds(60000)},
      {"", milliseconds(60000)},      {"5s", milliseconds(60000)},   {"-5000", milliseconds(60000)},
      {" 5000", milliseconds(5000)},  {"99999999999999999999", milliseconds(60000)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test_idle_minute(c.text), c.minute) << (c.text ? c.text : "(none)");
  }
}

}  // namespace
}  // namespace tkw

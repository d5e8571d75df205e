/*
 * Drives the application on a fake platform and checks when it asks the system to keep the screen
 * on. A test changes the fake window, then calls the event handler the backend would call, since
 * the change alone tells the application nothing. The outcome is read in two places:
 * fake.screen.held for the present state, and the call log for how often it was asked or released.
 * The screen is held only once the page has switched the feature on and the window is fullscreen,
 * visible and not minimised.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "preferences.h"
#include "tray.h"

namespace tkw {
namespace {

using Calls = std::vector<std::string>;
class KeepAwakeTest : public test::AppFixture {
 protected:
  // Set-up, then the page's word at its start: the switch is on.
  void start_with_page(bool enabled = true) {
    // Must come before the command, which needs a running application to answer it.
    start();
    ASSERT_TRUE(
        call("set_keep_awake", enabled ? R"({"enabled":true})" : R"({"enabled":false})").ok());
  }
};

// The log entry of one request, reason included, so comparing with it also checks the text passed
// to the system.
const std::string kInhibit = std::string("screen.inhibit(") + kKeepAwakeReason + ")";

Calls screen_calls(const test::CallLog& log) { return log.starting_with("screen."); }

TEST_F(KeepAwakeTest, HeldExactlyWhileFullscreenShownAndNotMinimised) {
  start_with_page();
  ASSERT_TRUE(fake.window.visible);
  // Turning the switch on outside fullscreen asks for nothing.
  EXPECT_EQ(screen_calls(fake.log), Calls{});

  // Each step changes one window state the way the backend reports it.
  struct Step {
    const char* what;
    void (*change)(test::FakeWindow&);
    bool visibility;  // reported as a visibility change, else as a resize
    bool held;
  };
  // The steps build on each other. "restored" is held again only because fullscreen is still set
  // from the first step, and "maximised" runs with fullscreen already left, so a large window
  // alone does not count.
  const Step steps[] = {
      {"fullscreen", [](test::FakeWindow& w) { w.fullscreen = true; }, false, true},
      {"minimised", [](test::FakeWindow& w) { w.minimized = true; }, false, false},
      {"restored", [](test::FakeWindow& w) { w.minimized = false; }, false, true},
      {"hidden", [](test::FakeWindow& w) { w.visible = false; }, true, false},
      {"shown", [](test::FakeWindow& w) { w.visible = true; }, true, true},
      {"left fullscreen", [](test::FakeWindow& w) { w.fullscreen = false; }, false, false},
      {"maximised", [](test::FakeWindow& w) { w.maximized = true; }, false, false},
  };
  for (const Step& step : steps) {
    // Cleared per step, so the limit of one call below applies to that step alone.
    fake.log.calls.clear();
    step.change(fake.window);
    if (step.visibility) {
      app().on_visibility_changed();
    } else {
      app().on_resized();
    }
    EXPECT_EQ(fake.screen.held, step.held) << step.what;
    // One call per change, never a second ask while held.
    EXPECT_LE(screen_calls(fake.log).size(), 1u) << step.what;
    // Events without a change of state must not add a call, whether the screen is held or not.
    app().on_moved();
    app().on_resized();
    EXPECT_LE(screen_calls(fake.log).size(), 1u) << step.what;
  }
}

TEST_F(KeepAwakeTest, OpenFullscreenHoldsOnceThePageHasSpokenAndExitLetsGo) {
  write_prefs(format_preferences({false, false, true}));
  start();
  // The switch lives in the page: nothing is held before it has said.
  EXPECT_FALSE(fake.screen.held);
  app().on_resized();
  app().on_visibility_changed();
  EXPECT_EQ(screen_calls(fake.log), Calls{});
  // The command itself looks at the window, which opened fullscreen from the stored preferences,
  // so no further event is needed to take the hold.
  ASSERT_TRUE(call("set_keep_awake", R"({"enabled":true})").ok());
  EXPECT_TRUE(fake.screen.held);
  fake.log.calls.clear();
  app().on_exit_requested();
  EXPECT_EQ(screen_calls(fake.log), Calls{"screen.release"});
  // Nothing after the exit asks again.
  app().on_visibility_changed();
  app().on_resized();
  EXPECT_FALSE(fake.screen.held);
  EXPECT_EQ(screen_calls(fake.log), Calls{"screen.release"});
}

TEST_F(KeepAwakeTest, ThePagesSwitchTurnsItOffAndOnThroughItsCommand) {
  start_with_page();
  // The command changes the window; the resize that follows is how the application learns of it.
  ASSERT_TRUE(call("toggle_fullscreen").ok());
  app().on_resized();
  EXPECT_TRUE(fake.screen.held);

  EXPECT_EQ(call("set_keep_awake", R"({"enabled":false})").value(), "null");
  EXPECT_FALSE(fake.screen.held);
  // Fullscreen changes with the switch off never ask.
  fake.window.fullscreen = false;
  app().on_resized();
  fake.window.fullscreen = true;
  app().on_resized();
  // Two further fullscreen changes have passed by now, and the log still ends at the release.
  EXPECT_EQ(screen_calls(fake.log), (Calls{kInhibit, "screen.release"}));

  EXPECT_EQ(call("set_keep_awake", R"({"enabled":true})").value(), "null");
  EXPECT_TRUE(fake.screen.held);
  // Enabling twice is harmless: the log below gains one request, not two.
  EXPECT_EQ(call("set_keep_awake", R"({"enabled":true})").value(), "null");
  EXPECT_EQ(screen_calls(fake.log), (Calls{kInhibit, "screen.release", kInhibit}));
}

TEST_F(KeepAwakeTest, CommandArgumentsAreDecodedStrictly) {
  start();
  for (const char* args : {"{}", R"({"enabled":"false"})", R"({"enabled":0})",
                           R"({"enabled":null})", "[true]", "true"}) {
    EXPECT_FALSE(call("set_keep_awake", args).ok()) << args;
  }
  // A refused argument leaves the switch as it was, here off from the start.
  EXPECT_FALSE(app().state()->keepAwake.enabled());
  EXPECT_EQ(screen_calls(fake.log), Calls{});
}

TEST_F(KeepAwakeTest, ASwitchStoredOffNeverHoldsTheScreen) {
  write_prefs(format_preferences({false, false, true}));
  start_with_page(false);
  app().on_resized();
  app().on_visibility_changed();
  EXPECT_EQ(screen_calls(fake.log), Calls{});
}

TEST_F(KeepAwakeTest, ARefusalIsNotRepeatedUntilTheWindowLeavesFullscreen) {
  start_with_page();
  // The fake still logs a call that it makes fail, so refused requests can be counted.
  fake.log.failing.insert("screen.inhibit");
  fake.window.fullscreen = true;
  // Resizes and moves keep coming while fullscreen: one ask only.
  for (int i = 0; i < 5; ++i) {
    app().on_resized();
    app().on_visibility_changed();
  }
  // Ten events came in, but the refusal was remembered after the first.
  EXPECT_EQ(screen_calls(fake.log), Calls{kInhibit});
  EXPECT_FALSE(app().state()->keepAwake.held());

  fake.log.failing.clear();
  // Leaving fullscreen is what clears the remembered refusal; the next entry may ask again, hence
  // two requests in the log.
  fake.window.fullscreen = false;
  app().on_resized();
  fake.window.fullscreen = true;
  app().on_resized();
  EXPECT_EQ(screen_calls(fake.log), (Calls{kInhibit, kInhibit}));
  EXPECT_TRUE(fake.screen.held);
}

TEST_F(KeepAwakeTest, FailedQueriesAndAMissingFacilityNeverHoldTheScreen) {
  start_with_page();
  fake.window.fullscreen = true;
  // One query fails at a time while the others describe a window that qualifies. An error on any
  // of them must count against holding, even for is_minimized, where "no" would allow it.
  for (const char* query : {"window.is_fullscreen", "window.is_visible", "window.is_minimized"}) {
    fake.log.failing = {query};
    app().on_resized();
    EXPECT_FALSE(fake.screen.held) << query;
  }
  fake.log.failing.clear();
  fake.window.alive = false;
  app().on_resized();
  app().on_visibility_changed();
  EXPECT_FALSE(fake.screen.held);
  EXPECT_EQ(screen_calls(fake.log), Calls{});

  // A backend without the facility.
  KeepAwake keep;
  // The window is alive and fullscreen again, so the null screen is the only thing that prevents a
  // hold, and it must not be called through.
  Platform none = fake.platform();
  none.screen = nullptr;
  fake.window.alive = true;
  keep.set_enabled(none, true);
  EXPECT_FALSE(keep.held());
}

TEST_F(KeepAwakeTest, CloseToTrayHoldsThroughTheFadeAndLetsGoOnceHidden) {
  write_prefs(format_preferences({true, false, true}));
  start_with_page();
  ASSERT_TRUE(fake.screen.held);
  fake.log.calls.clear();
  // Closing to the tray cancels the close and starts a delay; the window stays visible, and the
  // screen held, until that delay has run.
  EXPECT_EQ(app().on_close_requested(), WindowEventHandler::CloseDecision::Cancel);
  EXPECT_TRUE(fake.screen.held);
  fake.dispatcher.advance(kTrayHideDelay);
  ASSERT_FALSE(fake.window.visible);
  app().on_visibility_changed();  // the backend reports the unmap
  EXPECT_FALSE(fake.screen.held);
  fake.tray.click();
  app().on_visibility_changed();
  EXPECT_TRUE(fake.screen.held);
  // The hold taken at the start was cleared from the log. Fullscreen outlasts the stay in the
  // tray, so showing the window asks anew.
  EXPECT_EQ(screen_calls(fake.log), (Calls{"screen.release", kInhibit}));
}

}  // namespace
}  // namespace tkw

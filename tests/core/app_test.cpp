/*
 * Drives an App on a fake platform through start-up and window events, then compares the ordered
 * log of platform requests and the files left in the data folder with exact expectations. StartUp
 * tests call setup() themselves, because its log is what they check. The WindowEvents tests begin
 * with start(), which empties that log, so what they read afterwards comes from the events. Fake
 * fields such as position, minimized or occluded are set before a handler is called, because the
 * App asks the window at that moment. Delayed work is brought on by moving the fake dispatcher's
 * clock, so the tests need no real waiting.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "preferences.h"
#include "window_state.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// The match is on the whole string and is case-sensitive, at any index: a prefix, a suffix, an
// added space or "=1" makes it a different argument.
TEST(FromAutostart, OnlyTheExactArgumentCounts) {
  struct Case {
    std::vector<const char*> argv;
    bool expected;
  };
  const Case cases[] = {
      {{"tockwell"}, false},
      {{"tockwell", "--from-autostart"}, true},
      {{"tockwell", "--other", "--from-autostart", "x"}, true},
      {{"--from-autostart"}, true},  // the program path counts too
      {{"tockwell", "--From-Autostart"}, false},
      {{"tockwell", "--from-autostart=1"}, false},
      {{"tockwell", " --from-autostart"}, false},
      {{"tockwell", "--from-autostart "}, false},
      {{"tockwell", "-from-autostart"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    // The vector adds no null entry after the last argument, so the function has to stop at argc.
    // For the empty case argc is 0 and data() may be null, so nothing may be read.
    EXPECT_EQ(is_from_autostart(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
        << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

using StartUp = test::AppFixture;

// Without a preferences file autostart is switched off and the tray icon is created but hidden.
// Without a stored state the window gets 1440x900 and is then maximised.
TEST_F(StartUp, FirstRunCreatesTheFolderAndPresentsTheDefaultWindowInOrder) {
  ASSERT_TRUE(app().setup(false).ok());
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_EQ(app().data_dir(), data());
  // The whole list is compared, so an added, missing or reordered request fails here. A new
  // start-up step has to be entered in the other full lists below too.
  EXPECT_EQ(fake.log.requests(),
            (Calls{"autostart.disable", "tray.create(tkw-tray)", "tray.set_visible(false)",
                   "window.set_size(1440x900)", "window.maximize", "window.show", "window.focus"}));
  // Nothing is written at start-up.
  EXPECT_TRUE(fs::is_empty(data()));
  EXPECT_FALSE(fake.tray.visible);
}

TEST_F(StartUp, TrayIconIsConfiguredWithIdTooltipIconAndMenu) {
  ASSERT_TRUE(app().setup(false).ok());
  // Valid only after a successful setup(), which hands the configuration to the tray; hence the
  // ASSERT before it.
  const TrayConfig& c = *fake.tray.config;
  EXPECT_EQ(c.id, "tkw-tray");
  EXPECT_EQ(c.tooltip, "Tockwell");
  EXPECT_EQ(c.icon.width, 32);
  EXPECT_EQ(c.icon.height, 32);
  EXPECT_NE(c.icon.rgba, nullptr);
  // An ASSERT and not an EXPECT, because the lines below index the menu up to 2 and would read
  // past the end of a shorter one.
  ASSERT_EQ(c.menu.size(), 3u);
  EXPECT_EQ(c.menu[0].id, "open");
  EXPECT_EQ(c.menu[0].label, "Open Tockwell");
  EXPECT_TRUE(c.menu[0].enabled);
  EXPECT_TRUE(c.menu[1].separator());
  EXPECT_EQ(c.menu[2].id, "exit");
  EXPECT_EQ(c.menu[2].label, "Exit");
  EXPECT_TRUE(c.on_primary_click && c.on_menu_item);
}

// The position is sent only when both coordinates are stored: with x 100 and y null there is no
// set_position at all. Negative coordinates pass unchanged, as -5 does. An autostart launch makes
// the window unfocusable before showing it and focusable again after, and sends no window.focus,
// so signing in does not take the focus from the user's work.
TEST_F(StartUp, StoredStateIsAppliedWithFloorsAndFullscreenWinsOverMaximise) {
  struct Case {
    std::string prefs;  // "" for none
    std::string state;
    bool from_autostart;
    Calls expected;
  };
  // All three preferences on, which turns the third case's requests into autostart.enable, a
  // visible tray and fullscreen; its stored isMaximized is true as well, yet no maximize is sent.
  const std::string all_on = format_preferences({true, true, true});
  // In the first case the stored 500x400 is below the floor in both directions and is requested as
  // 760x520; 1000x700 in the others is above it and goes through as stored.
  const Case cases[] = {
      {"",
       format_window_state({500, 400, 10, 20, false}),
       false,
       {"autostart.disable", "tray.create(tkw-tray)", "tray.set_visible(false)",
        "window.set_size(760x520)", "window.set_position(10,20)", "window.show", "window.focus"}},
      {"",
       R"({"width":1000,"height":700,"x":100,"y":null,"isMaximized":false})",
       false,
       {"autostart.disable", "tray.create(tkw-tray)", "tray.set_visible(false)",
        "window.set_size(1000x700)", "window.show", "window.focus"}},
      {all_on,
       format_window_state({1000, 700, 100, 80, true}),
       false,
       {"autostart.enable", "tray.create(tkw-tray)", "tray.set_visible(true)",
        "window.set_size(1000x700)", "window.set_position(100,80)", "window.set_fullscreen(true)",
        "window.show", "window.focus"}},
      {"",
       format_window_state({1000, 700, -5, 0, true}),
       true,
       {"autostart.disable", "tray.create(tkw-tray)", "tray.set_visible(false)",
        "window.set_focusable(false)", "window.set_size(1000x700)", "window.set_position(-5,0)",
        "window.maximize", "window.show", "window.set_focusable(true)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // These hide the fixture's members of the same name, so each case starts with an empty log and
    // folder. The App is declared after them and is therefore destroyed first, while the platform
    // it uses still exists.
    test::FakePlatform fake;
    test::TempDir root;
    fake.folders.folder = root.path();
    const fs::path dir = root / "dev.quarn.tockwell";
    if (!c.prefs.empty()) test::write_text(dir / "preferences.json", c.prefs);
    test::write_text(dir / "window-state.json", c.state);
    App app(fake.platform());
    ASSERT_TRUE(app.setup(c.from_autostart).ok());
    EXPECT_EQ(fake.log.requests(), c.expected);
    // The floor applies to the request alone: the first case's file still says 500x400 after the
    // window was asked for 760x520.
    EXPECT_EQ(test::read_text(dir / "window-state.json"), c.state);  // untouched
  }
}

TEST_F(StartUp, FailedWindowRequestsAndRegistrarDoNotStopTheSequence) {
  // Failures are listed by bare request name, without the arguments that the log entries carry.
  fake.log.failing = {"autostart.disable", "window.set_size", "window.maximize", "window.show"};
  ASSERT_TRUE(app().setup(false).ok());
  // Focus is the last step of a default start, so finding it at the end shows that the failures
  // before it were passed over. Tray failures are treated differently: they end set-up, as tested
  // below.
  EXPECT_EQ(fake.log.requests().back(), "window.focus");
}

TEST_F(StartUp, WithoutAWindowTheTrayStillExists) {
  // Set before the first app() call, because that call builds the App from the platform.
  fake.has_window = false;
  ASSERT_TRUE(app().setup(false).ok());
  EXPECT_EQ(fake.log.requests(),
            (Calls{"autostart.disable", "tray.create(tkw-tray)", "tray.set_visible(false)"}));
}

// Folder and tray are required, unlike the window requests and the registrar: any failure in them
// makes setup() return an error and leaves state() null.
TEST_F(StartUp, FolderOrTrayFailuresEndSetUpBeforeAnythingIsShown) {
  struct Case {
    const char* name;
    std::function<void(test::FakePlatform&, const fs::path& root)> arrange;
  };
  const Case cases[] = {
      {"no known folder",
       [](test::FakePlatform& f, const fs::path&) { f.folders.folder = fail("no home folder"); }},
      {"a file where the folder goes",
       [](test::FakePlatform&, const fs::path& root) {
         test::write_text(root / "dev.quarn.tockwell", "x");
       }},
      {"a file where a parent goes",
       [](test::FakePlatform& f, const fs::path& root) {
         test::write_text(root / "file", "x");
         f.folders.folder = root / "file" / "share";
       }},
      {"tray creation fails",
       [](test::FakePlatform& f, const fs::path&) { f.log.failing.insert("tray.create"); }},
      {"tray visibility fails",
       [](test::FakePlatform& f, const fs::path&) { f.log.failing.insert("tray.set_visible"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakePlatform fake;
    test::TempDir root;
    fake.folders.folder = root.path();
    // Runs after the default folder is set, so a case can replace it, and before the App is built.
    c.arrange(fake, root.path());
    App app(fake.platform());
    const Status s = app.setup(false);
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(s.error().empty());
    EXPECT_TRUE(fake.log.starting_with("window.").empty());
    EXPECT_EQ(app.state(), nullptr);
    // Commands are not answered as if set-up had worked.
    const auto reply = test::call_command(app, "get_preferences");
    // error() is read only on a failure; an unexpected success shows up as "<answered>" in the
    // test output.
    EXPECT_EQ(reply.ok() ? "<answered>" : reply.error(), "The application is still starting.");
  }
}

TEST_F(StartUp, FolderCreationFailureNamesTheSystemError) {
  test::write_text(root / "file", "x");
  fake.folders.folder = root / "file" / "share";
  const Status s = app().setup(false);
  ASSERT_FALSE(s.ok());
  // A path that goes on below a regular file fails with ENOTDIR, which is 20 on Linux. Here "file"
  // is that regular file and "share" is the folder wanted inside it.
  EXPECT_NE(s.error().find("(os error 20)"), std::string::npos) << s.error();
}

using WindowEvents = test::AppFixture;

// Saving works in bursts: the first change is written at once and opens an interval, later changes
// wait for its end, and only the newest of them is written.
TEST_F(WindowEvents, ABurstOfMovesWritesOncePerIntervalAndExitWritesTheLastState) {
  const auto file = [&] { return test::read_text(data() / "window-state.json"); };
  start();
  fake.window.maximized = false;
  fake.window.size = {1000, 700};
  fake.window.position = {100, 80};
  app().on_resized();  // the first change of a burst is written at once
  EXPECT_EQ(file(), format_window_state({1000, 700, 100, 80, false}));

  // Fifty moves end at i = 50, so the state waiting for the interval is position 50,100; the file
  // still holds 100,80 until then.
  for (int i = 1; i <= 50; ++i) {  // a drag: nothing more until the interval ends
    fake.window.position = {i, 2 * i};
    app().on_moved();
  }
  EXPECT_EQ(file(), format_window_state({1000, 700, 100, 80, false}));
  fake.dispatcher.advance(kWindowSaveInterval);
  EXPECT_EQ(file(), format_window_state({1000, 700, 50, 100, false}));
  fake.dispatcher.advance(kWindowSaveInterval);  // a quiet interval ends the burst
  EXPECT_EQ(fake.dispatcher.pending(), 0u);

  // Unchanged bytes are not written again (the removed file stays away).
  fs::remove(data() / "window-state.json");
  // The window is still at 50,100, which was the last state written, so there is nothing to save.
  // Such a report opens no interval either: the move to 7,8 below is written at once without the
  // clock moving.
  app().on_moved();
  EXPECT_FALSE(fs::exists(data() / "window-state.json"));

  fake.window.position = {7, 8};
  app().on_moved();
  EXPECT_EQ(file(), format_window_state({1000, 700, 7, 8, false}));
  fake.window.position = {9, 10};
  app().on_moved();  // within the interval: pending
  // Exit does not wait for the interval: 9,10 was pending and is in the file when the call
  // returns.
  app().on_exit_requested();
  EXPECT_EQ(file(), format_window_state({1000, 700, 9, 10, false}));

  // Exit writes the state again when the file went away meanwhile.
  fs::remove(data() / "window-state.json");
  app().on_exit_requested();
  EXPECT_EQ(file(), format_window_state({1000, 700, 9, 10, false}));
}

TEST_F(WindowEvents, AForcedExitWritesWhatABurstLeftPending) {
  start();
  fake.window.maximized = false;
  fake.window.position = {1, 1};
  app().on_moved();
  fake.window.position = {2, 2};
  app().on_moved();
  app().on_forced_exit();  // asks the window nothing
  // 1,1 was written at once as the first change and 2,2 was left waiting, so an x of 2 can only
  // come from the pending state that on_moved() recorded.
  EXPECT_EQ(parse_window_state(test::read_text(data() / "window-state.json"))->x, 2);
}

TEST_F(WindowEvents, CloseProceedsUnlessMinimizeToTrayAndNotQuitting) {
  start();
  EXPECT_EQ(app().on_close_requested(), WindowEventHandler::CloseDecision::Proceed);
  EXPECT_TRUE(fs::exists(data() / "window-state.json"));  // saved first
  EXPECT_TRUE(fake.log.requests().empty());

  ASSERT_TRUE(call("set_preference", R"({"key":"minimizeToTray","value":true})").ok());
  // Drops whatever the command itself requested, so the next list holds only what the close
  // causes.
  fake.log.calls.clear();
  EXPECT_EQ(app().on_close_requested(), WindowEventHandler::CloseDecision::Cancel);
  // The hide is not in the list yet: the page is told first and the rest is posted with a delay of
  // 220.
  EXPECT_EQ(fake.log.requests(),
            (Calls{"window.emit(window:tray-hide-start,null)", "dispatch.post_after(220)"}));

  // minimizeToTray is still on here; quitting takes precedence over it, and no hide is announced.
  app().state()->isQuitting = true;
  fake.log.calls.clear();
  EXPECT_EQ(app().on_close_requested(), WindowEventHandler::CloseDecision::Proceed);
  EXPECT_TRUE(fake.log.requests().empty());

  // The backend took the window away: with none left the program ends, and
  // the exit-time save no longer asks the dead window.
  fake.window.alive = false;
  app().on_closed();
  EXPECT_EQ(fake.dispatcher.exit_code, 0);
  fake.log.calls.clear();
  app().on_exit_requested();
  // Checks calls and not requests(): requests() was empty after the first close above even though
  // that close read the window to save it, so it would not reveal a question to the dead window.
  EXPECT_TRUE(fake.log.calls.empty());
}

// Unlike a close, a minimise has no delay and no tray-hide event, so window.hide is the only
// request and the dispatcher has nothing left to run.
TEST_F(WindowEvents, MinimiseWithMinimizeToTrayHidesAtOnceWithoutEvents) {
  // Has to be written before start(), since set-up is what loads the preferences. Of the three
  // flags only minimizeToTray is on.
  write_prefs(format_preferences({true, false, false}));
  start();
  fake.window.minimized = true;
  app().on_resized();
  EXPECT_EQ(fake.log.requests(), (Calls{"window.hide"}));
  EXPECT_EQ(fake.dispatcher.pending(), 0u);
  EXPECT_FALSE(fs::exists(data() / "window-state.json"));  // minimised: not saved
}

TEST_F(WindowEvents, WithoutATrayHostTheWindowIsMinimisedNeverHidden) {
  write_prefs(format_preferences({true, false, false}));
  start();
  // Taken away after set-up, so the App has to look for the host at each event and cannot rely on
  // what it found at start-up.
  fake.tray.host = false;
  EXPECT_EQ(app().on_close_requested(), WindowEventHandler::CloseDecision::Cancel);
  fake.window.minimized = true;
  app().on_resized();
  // One minimize for both events: the close asks for it, and the resize report of the already
  // minimised window adds nothing.
  EXPECT_EQ(fake.log.requests(), (Calls{"window.minimize"}));
  // Lets time pass so that a hide posted for later would run and appear in the log.
  fake.dispatcher.advance(std::chrono::seconds(1));
  EXPECT_TRUE(fake.log.starting_with("window.hide").empty());
}

// When the preference cannot be read, the tray behaviour is given up: the window closes or stays
// minimised as the system does it, and is not hidden.
TEST_F(WindowEvents, ABrokenPreferencesLockLetsTheCloseProceed) {
  write_prefs(format_preferences({true, false, false}));
  start();
  try {
    // The lock has to live inside the try block, so that it is released while the exception
    // unwinds; that is what poisons it. Every later command on the preferences then fails, reading
    // and writing alike.
    auto lock = app().state()->preferences.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(app().on_close_requested(), WindowEventHandler::CloseDecision::Proceed);
  fake.window.minimized = true;
  app().on_resized();
  EXPECT_TRUE(fake.log.requests().empty());
  EXPECT_EQ(call("get_preferences").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(call("set_preference", R"({"key":"openFullscreen","value":true})").error(),
            "poisoned lock: another task failed inside");
}

TEST_F(WindowEvents, ExitRequestSavesOnlyWhenTheWindowExists) {
  start();
  fake.window.maximized = false;
  fake.window.size = {900, 600};
  app().on_exit_requested();
  EXPECT_EQ(parse_window_state(test::read_text(data() / "window-state.json"))->width, 900u);

  // A close went through and the window is gone: its answers are not saved.
  const std::string before = test::read_text(data() / "window-state.json");
  fake.window.alive = false;
  fake.window.maximized = true;
  // Values unlike the saved 900x600, so a save made from the dead window would change the file.
  fake.window.size = {1, 1};
  app().on_exit_requested();
  EXPECT_EQ(test::read_text(data() / "window-state.json"), before);

  test::FakePlatform windowless;
  windowless.has_window = false;
  test::TempDir other;
  windowless.folders.folder = other.path();
  App app2(windowless.platform());
  ASSERT_TRUE(app2.setup(false).ok());
  app2.on_exit_requested();
  app2.on_resized();
  EXPECT_EQ(app2.on_close_requested(), WindowEventHandler::CloseDecision::Proceed);
  // Set-up created the folder, but with no window to ask, neither the exit nor the resize writes a
  // state file into it.
  EXPECT_TRUE(fs::is_empty(other / "dev.quarn.tockwell"));
}

// The App compares each report with what the page was last told successfully, starting from
// uncovered. The steps share one App and build on each other, so their order matters.
TEST_F(WindowEvents, ThePageHearsOnceEachTimeTheWindowIsCoveredWholeOrUncovered) {
  start();
  const std::string covered = "window.emit(window:occlusion-change,true)";
  const std::string uncovered = "window.emit(window:occlusion-change,false)";
  // Each step sets what the backend reports, then reports a visibility change.
  struct Step {
    const char* what;
    bool occluded;
    const char* document;  // the web view's document
    bool emit_fails;
    Calls emitted;  // delivered or attempted
  };
  const Step steps[] = {
      {"on screen as it started", false, identity::kAppDocumentUrl, false, {}},
      {"another workspace", true, identity::kAppDocumentUrl, false, {covered}},
      {"still there", true, identity::kAppDocumentUrl, false, {}},
      {"back", false, identity::kAppDocumentUrl, false, {uncovered}},
      // Not delivered (another document, a refused post): said again at the next report.
      {"covered, another document", true, "https://example.com/", false, {}},
      {"covered, delivered", true, identity::kAppDocumentUrl, false, {covered}},
      {"uncovered, refused", false, identity::kAppDocumentUrl, true, {uncovered}},
      {"uncovered, delivered", false, identity::kAppDocumentUrl, false, {uncovered}},
      {"uncovered, told already", false, identity::kAppDocumentUrl, false, {}},
  };
  for (const Step& step : steps) {
    fake.log.calls.clear();
    // Without this the refusal set for one step would carry over and the next step's delivery
    // would fail too.
    fake.log.failing.clear();
    if (step.emit_fails) fake.log.failing.insert("window.emit");
    fake.window.occluded = step.occluded;
    fake.window.url = step.document;
    // When the covered state goes unsent because of the foreign document, the page still counts as
    // told "uncovered", so the next report emits true although occluded has not changed. The
    // refused false is repeated in the same way, and once delivered it is not said again.
    app().on_visibility_changed();
    EXPECT_EQ(fake.log.starting_with("window.emit"), step.emitted) << step.what;
  }
}

}  // namespace
}  // namespace tkw

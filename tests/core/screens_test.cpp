/*
 * Checks how the chosen display is stored, how monitors get ids and labels, and which monitor a
 * fullscreen window goes to. The parser and describe_monitors are tested directly; the fixture's
 * tests run the whole app against a fake window with a list of monitors. There a choice comes from
 * the file before the start or from a set_display call, and the log of fullscreen requests shows
 * whether the window was sent to a named monitor, filled the one it was on, or was left alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "screens.h"

namespace tkw {
namespace {

using Calls = std::vector<std::string>;
using test::read_text;
using test::write_text;

const MonitorInfo kLeft{"DUMMY0", {0, 0}, {1024, 768}};
// A display's id is its name and size, so this one is \"DUMMY1 800x600\" in the stored files and
// the page calls below.
const MonitorInfo kRight{"DUMMY1", {1024, 0}, {800, 600}};

TEST(ScreenSettingsFile, ReadsWhatItKnowsAndRefusesWhatIsNotItsOwn) {
  // One character over the limit, so the id is refused for its length alone.
  const std::string long_id(kMaxDisplayText + 1, 'x');
  struct Case {
    const char* what;
    std::string text;
    // An empty value means the whole text is refused; one bad row is not skipped to save the
    // others.
    std::optional<ScreenSettings> want;
  };
  const Case cases[] = {
      {"written form", R"({"display":"DUMMY1 800x600","displayLabel":"DUMMY1 — 800 × 600"})",
       ScreenSettings{"DUMMY1 800x600", "DUMMY1 — 800 × 600"}},
      {"empty object: the current display", "{}", ScreenSettings{}},
      {"a later version's rows are left alone", R"({"display":"A 1x1","blankOthers":true})",
       ScreenSettings{"A 1x1", ""}},
      {"the screen saver's rows", R"({"screenSaverMinutes":15,"blankOtherDisplays":false})",
       ScreenSettings{"", "", 15, false}},
      {"minutes the panel does not offer", R"({"screenSaverMinutes":2})", std::nullopt},
      {"minutes as text", R"({"screenSaverMinutes":"5"})", std::nullopt},
      {"minutes as a fraction", R"({"screenSaverMinutes":5.5})", std::nullopt},
      {"negative minutes", R"({"screenSaverMinutes":-5})", std::nullopt},
      {"switch as a number", R"({"blankOtherDisplays":1})", std::nullopt},
      {"a label without a choice is dropped", R"({"display":"","displayLabel":"X"})",
       ScreenSettings{}},
      {"number for the id", R"({"display":2})", std::nullopt},
      {"null label", R"({"display":"A 1x1","displayLabel":null})", std::nullopt},
      {"id too long", R"({"display":")" + long_id + "\"}", std::nullopt},
      {"array", R"(["A 1x1"])", std::nullopt},
      {"trailing text", R"({"display":"A 1x1"} x)", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"invalid UTF-8", "{\"display\":\"\xC3\x28\"}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_screen_settings(c.text), c.want) << c.what;

  const ScreenSettings s{"DELL U2720Q 3840x2160", "DELL U2720Q — 3840 × 2160", 10, false};
  // Compares the exact text, so the order of the keys, the indent and the missing final newline
  // are all part of the file's form.
  EXPECT_EQ(format_screen_settings(s),
            "{\n  \"display\": \"DELL U2720Q 3840x2160\",\n  \"displayLabel\": \"DELL U2720Q — "
            "3840 × 2160\",\n  \"screenSaverMinutes\": 10,\n  \"blankOtherDisplays\": false\n}");
  EXPECT_EQ(parse_screen_settings(format_screen_settings(s)), s);
}

TEST(DescribeMonitors, IdsStayApartForIdenticalMonitorsAndNamelessOnes) {
  // The first two share both name and size, so the second gets a number. The third has the same
  // name but another size, which already tells it apart, and the fourth has no name and is called
  // Display.
  const auto d = describe_monitors({{"headless", {0, 0}, {1280, 720}},
                                    {"headless", {1280, 0}, {1280, 720}},
                                    {"headless", {2560, 0}, {1024, 768}},
                                    {"", {0, 720}, {640, 480}}});
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].id, "headless 1280x720");
  EXPECT_EQ(d[0].label, "headless — 1280 × 720");
  EXPECT_EQ(d[1].id, "headless 1280x720 #2");
  EXPECT_EQ(d[1].label, "headless — 1280 × 720 (2)");
  EXPECT_EQ(d[2].id, "headless 1024x768");
  EXPECT_EQ(d[3].id, "Display 640x480");
}

// Both monitors are connected and the window is on the left one, so a request that names DUMMY1
// can only come from a choice.
class ScreensTest : public test::AppFixture {
 protected:
  ScreensTest() {
    fake.window.monitor_list = {kLeft, kRight};
    fake.window.on = kLeft;
  }
  void choose_stored(const std::string& id, const std::string& label = "") {
    // Only the id and label are given; the screen saver's fields keep their defaults. The file has
    // to be there before the app is set up.
    write_text(data() / kScreensFile, format_screen_settings({id, label}));
  }
  // The window's fullscreen requests, in order.
  Calls fullscreen_calls() const { return fake.log.starting_with("window.set_fullscreen"); }
  // A failed call is reported here and gives a JSON null, so the error is shown and value() is not
  // asked of a failed result. ASSERT cannot be used, as it needs a function that returns void.
  nlohmann::json displays() {
    auto got = call("get_displays");
    EXPECT_TRUE(got.ok()) << got.error();
    return nlohmann::json::parse(got.ok() ? got.value() : "null");
  }
};

TEST_F(ScreensTest, WithNoChoiceFullscreenStaysWhereTheWindowIs) {
  write_prefs(R"({"minimizeToTray":false,"startAtLogin":false,"openFullscreen":true})");
  Status s = app().setup(false);
  ASSERT_TRUE(s.ok()) << s.error();
  // Without a choice the request names no monitor, which leaves the window on the one it is on.
  EXPECT_EQ(fullscreen_calls(), Calls{"window.set_fullscreen(true)"});
  fake.log.calls.clear();
  ASSERT_EQ(call("toggle_fullscreen").value(), "false");
  ASSERT_EQ(call("toggle_fullscreen").value(), "true");
  EXPECT_EQ(fullscreen_calls(),
            (Calls{"window.set_fullscreen(false)", "window.set_fullscreen(true)"}));
  // Monitors coming and going move nothing.
  fake.window.monitor_list = {kLeft};
  app().on_monitors_changed();
  // Still the two requests from the toggles above; the change of monitors added none.
  EXPECT_EQ(fullscreen_calls().size(), 2u);
  // Going fullscreen does not write a settings file by itself.
  EXPECT_FALSE(std::filesystem::exists(data() / kScreensFile));
}

TEST_F(ScreensTest, FullscreenGoesToTheChosenMonitorFromEveryWayIn) {
  choose_stored("DUMMY1 800x600", "DUMMY1 — 800 × 600");
  write_prefs(R"({"minimizeToTray":false,"startAtLogin":false,"openFullscreen":true})");
  Status s = app().setup(false);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(fullscreen_calls(), Calls{"window.set_fullscreen_on(DUMMY1)"});
  // The fake moves the window along with the request, so its position shows where it went.
  EXPECT_EQ(fake.window.position, kRight.position);

  fake.log.calls.clear();
  ASSERT_EQ(call("toggle_fullscreen").value(), "false");
  // Puts the window back on the left monitor, so the next toggle has to name the chosen one again
  // and cannot succeed by staying put.
  fake.window.on = kLeft;
  ASSERT_EQ(call("toggle_fullscreen").value(), "true");
  EXPECT_EQ(fullscreen_calls(),
            (Calls{"window.set_fullscreen(false)", "window.set_fullscreen_on(DUMMY1)"}));
}

TEST_F(ScreensTest, AbsentChoiceFallsBackAndReturnsWhenPluggedInAgain) {
  choose_stored("DUMMY1 800x600", "DUMMY1 — 800 × 600");
  // The chosen monitor is missing from the start, so the app first meets the choice as an absent
  // one.
  fake.window.monitor_list = {kLeft};
  start();

  // Absent: the choice stays and is listed as not connected.
  const auto listed = displays();
  EXPECT_EQ(listed["display"], "DUMMY1 800x600");
  ASSERT_EQ(listed["displays"].size(), 2u);
  // With the monitor gone, the label can only come from the stored file, which is why it is kept
  // beside the id.
  EXPECT_EQ(listed["displays"][1],
            (nlohmann::json{{"id", "DUMMY1 800x600"}, {"label", "DUMMY1 — 800 × 600"},
                            {"connected", false}}));

  ASSERT_EQ(call("toggle_fullscreen").value(), "true");
  EXPECT_EQ(fullscreen_calls(), Calls{"window.set_fullscreen(true)"});
  // Makes the window fill the left monitor exactly, as a real fullscreen window would before the
  // other display is plugged in.
  fake.window.position = kLeft.position;
  fake.window.size = kLeft.size;

  // Plugged in: the fullscreen window goes over, and the page hears the list.
  fake.log.calls.clear();
  fake.window.monitor_list = {kLeft, kRight};
  app().on_monitors_changed();
  EXPECT_EQ(fullscreen_calls(), Calls{"window.set_fullscreen_on(DUMMY1)"});
  const auto emitted = fake.log.starting_with("window.emit(window:displays-change,");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_NE(emitted[0].find(R"("connected":true)"), std::string::npos);
  // The absent entry is replaced by the connected one, so the chosen display is not listed twice.
  EXPECT_EQ(emitted[0].find(R"("connected":false)"), std::string::npos);

  // Unplugged: the system took the window along to the left monitor without
  // filling it; it fills the one it is on.
  fake.log.calls.clear();
  fake.window.monitor_list = {kLeft};
  // Only the monitor is changed. The window's position and size are still those of the right one,
  // so it does not fill the monitor it is now on.
  fake.window.on = kLeft;
  app().on_monitors_changed();
  EXPECT_EQ(fullscreen_calls(), Calls{"window.set_fullscreen_on(DUMMY0)"});

  // Nothing changes while the window already fills its monitor, nor for a
  // window out of fullscreen.
  fake.log.calls.clear();
  // The request just before made the window fill DUMMY0, so the same list of monitors asks for
  // nothing more.
  app().on_monitors_changed();
  fake.window.fullscreen = false;
  fake.window.monitor_list = {kLeft, kRight};
  app().on_monitors_changed();
  EXPECT_EQ(fullscreen_calls(), Calls{});
}

TEST_F(ScreensTest, ChoosingStoresMovesAFullscreenWindowAndRefusesStrangers) {
  write_prefs(R"({"minimizeToTray":true,"startAtLogin":false,"openFullscreen":false})");
  // Kept to show later that choosing a display does not touch the preferences file.
  const std::string prefs_before = read_text(data() / "preferences.json");
  start();
  ASSERT_EQ(displays()["displays"].size(), 2u);

  // Ids the page cannot have been given.
  for (const char* bad : {R"({"id":"DUMMY9 1x1"})", R"({"id":"dummy1 800x600"})"}) {
    // The second id differs from a real one only in case, so ids have to match exactly.
    auto r = call("set_display", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), kUnknownDisplayText);
  }
  EXPECT_FALSE(call("set_display", R"({"id":1})").ok());
  // The refused calls must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(data() / kScreensFile));

  // Made fullscreen by hand, so that the choice has a window to move at once.
  fake.window.fullscreen = true;
  fake.log.calls.clear();
  auto r = call("set_display", R"({"id":"DUMMY1 800x600"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(nlohmann::json::parse(r.value())["display"], "DUMMY1 800x600");
  EXPECT_EQ(fullscreen_calls(), Calls{"window.set_fullscreen_on(DUMMY1)"});
  EXPECT_EQ(load_screen_settings(data()), (ScreenSettings{"DUMMY1 800x600", "DUMMY1 — 800 × 600"}));
  EXPECT_EQ(read_text(data() / "preferences.json"), prefs_before);

  // An absent choice may be chosen again (the page lists it), not another.
  fake.window.monitor_list = {kLeft};
  ASSERT_TRUE(call("set_display", R"({"id":"DUMMY1 800x600"})").ok());
  // Back to the current display: the window stays where it is.
  fake.log.calls.clear();
  ASSERT_TRUE(call("set_display", R"({"id":""})").ok());
  EXPECT_EQ(fullscreen_calls(), Calls{});
  // Choosing the current display clears the stored label together with the id.
  EXPECT_EQ(load_screen_settings(data()), ScreenSettings{});
}

TEST_F(ScreensTest, AChoiceThatCannotBeWrittenChangesNothing) {
  start();
  // A folder that is not empty takes the place of the settings file, so writing the file must
  // fail. It is made after the start, which therefore does not meet it.
  std::filesystem::create_directories(data() / kScreensFile / "in-the-way");
  fake.window.fullscreen = true;
  fake.log.calls.clear();
  EXPECT_FALSE(call("set_display", R"({"id":"DUMMY1 800x600"})").ok());
  // The choice has to be stored before the window moves; in the other order a request would be
  // logged here although the call failed.
  EXPECT_EQ(fullscreen_calls(), Calls{});
  // The choice held in memory stays at its old value too, so the page is not told of one that was
  // not saved.
  EXPECT_EQ(displays()["display"], "");
}

TEST_F(ScreensTest, UnreadableFileOrUnknownMonitorsLeaveTodaysFullscreen) {
  // Valid JSON with the wrong type for the id, so the file is refused for its content and not for
  // its syntax.
  write_text(data() / kScreensFile, R"({"display":["not","an","id"]})");
  write_prefs(R"({"minimizeToTray":false,"startAtLogin":false,"openFullscreen":true})");
  // The list of monitors cannot be read either, and setup still has to succeed and open
  // fullscreen.
  fake.log.failing.insert("window.monitors");
  Status s = app().setup(false);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(fullscreen_calls(), Calls{"window.set_fullscreen(true)"});
  // The bad file stays as it was until a choice is written.
  EXPECT_EQ(read_text(data() / kScreensFile), R"({"display":["not","an","id"]})");
  const auto got = displays();
  EXPECT_EQ(got["display"], "");
  // Unknown monitors give the page an empty list, not a failed call.
  EXPECT_EQ(got["displays"], nlohmann::json::array());
}

}  // namespace
}  // namespace tkw

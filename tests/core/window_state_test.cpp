/*
 * Checks the window state from the file's text to the placed window: strict parsing, fitting a
 * saved state to the monitors, the exact written form, and saving from a live window. The first
 * three take plain values in tables. The last group saves a fake window into a temporary folder
 * and reads the file back; what an earlier save stored matters there, because values that cannot
 * be taken from the window now are kept from it.
 */
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "temp_dir.h"
#include "window_state.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

TEST(WindowStateReader, StrictTypesRangesAndShape) {
  const SavedWindowState with_pos{1000, 700, 100, -80, false};
  // A missing position and one stored as null both read as this.
  const SavedWindowState no_pos{1000, 700, std::nullopt, std::nullopt, true};
  struct Case {
    std::string text;
    std::optional<SavedWindowState> expected;
  };
  // Positions run from -32768 to 32767 and sizes from 0 to 32767; one step outside refuses the
  // whole text. Numbers must be written as integers, so 1000.0 and 1e3 fail although they equal
  // 1000. Key order, outer white space and unknown keys do not matter, but width, height and
  // isMaximized must be there.
  const Case cases[] = {
      {R"({"width":1000,"height":700,"x":100,"y":-80,"isMaximized":false})", with_pos},
      {"\n {\"isMaximized\":false,\"y\":-80,\"x\":100,\"height\":700,\"width\":1000} \r\n",
       with_pos},
      {R"({"width":1000,"height":700,"isMaximized":true})", no_pos},
      {R"({"width":1000,"height":700,"x":null,"y":null,"isMaximized":true})", no_pos},
      {R"({"width":1000,"height":700,"x":5,"y":null,"isMaximized":true})",
       SavedWindowState{1000, 700, 5, std::nullopt, true}},
      {R"({"width":1000,"height":700,"isMaximized":true,"monitor":"HDMI-1"})", no_pos},
      {R"({"width":32767,"height":0,"x":-32768,"y":32767,"isMaximized":true})",
       SavedWindowState{32767, 0, -32768, 32767, true}},
      // Numbers no window can have.
      {R"({"width":32768,"height":700,"isMaximized":true})", std::nullopt},
      {R"({"width":4294967295,"height":700,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":4294967295,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":700,"x":-32769,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":700,"y":32768,"isMaximized":true})", std::nullopt},
      {R"({"width":1000.5,"height":700,"isMaximized":true})", std::nullopt},
      {R"({"width":1000.0,"height":700,"isMaximized":true})", std::nullopt},
      {R"({"width":1e3,"height":700,"isMaximized":true})", std::nullopt},
      {R"({"width":-1000,"height":700,"isMaximized":true})", std::nullopt},
      {R"({"width":4294967296,"height":700,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":700,"x":2147483648,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":700,"x":-2147483649,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":700,"x":1.5,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":700,"x":"1","isMaximized":true})", std::nullopt},
      {R"({"width":"1000","height":700,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":700})", std::nullopt},
      {R"({"width":1000,"isMaximized":true})", std::nullopt},
      {R"({"width":1000,"height":700,"isMaximized":1})", std::nullopt},
      {R"({"width":1000,"height":700,"isMaximized":true} 1)", std::nullopt},
      {"\xEF\xBB\xBF{\"width\":1000,\"height\":700,\"isMaximized\":true}", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_window_state(c.text), c.expected);
  }
}

TEST(WindowPlacement, APositionOffEveryMonitorIsDroppedAndTheSizeFitsTheWorkArea) {
  // The second area lies to the right and starts higher up: it spans x from 1920 to 3200 and y
  // from -200 to 824. So -150 is a good top edge there, while -10 is above the first area.
  const std::vector<WorkArea> two{{0, 0, 1920, 1050}, {1920, -200, 1280, 1024}};
  struct Case {
    SavedWindowState saved;
    std::vector<WorkArea> areas;
    Placement expected;
  };
  // A position is kept when at least 64 px of the width and 32 px below the top edge stay in an
  // area. A 1000 px window at x -937 shows 63 px and loses its position, at -936 it shows 64. At y
  // 1018 there are 1050 - 1018 = 32 px left, at 1040 just 10. Without a usable position the size
  // is fitted to the first area, so 3000 × 2000 becomes 1920 × 1050. The minimum of 760 × 520 wins
  // over a smaller area.
  const Case cases[] = {
      {{1000, 700, 100, 80, false}, two, {{1000, 700}, PhysicalPosition{100, 80}}},
      {{1000, 700, 2000, -150, false}, two, {{1000, 700}, PhysicalPosition{2000, -150}}},
      // A monitor since unplugged: the system places it.
      {{1000, 700, 5000, 80, false}, two, {{1000, 700}, std::nullopt}},
      {{1000, 700, 100, 1040, false}, two, {{1000, 700}, std::nullopt}},  // title below the area
      {{1000, 700, 100, -10, false}, two, {{1000, 700}, std::nullopt}},   // title above it
      {{1000, 700, -937, 80, false}, two, {{1000, 700}, std::nullopt}},   // 63 px showing
      {{1000, 700, -936, 80, false}, two, {{1000, 700}, PhysicalPosition{-936, 80}}},  // 64
      {{1000, 700, 100, 1018, false}, two, {{1000, 700}, PhysicalPosition{100, 1018}}},  // 32
      // The size fits the work area it lands on, never below the minimum.
      {{3000, 2000, 2000, 0, false}, two, {{1280, 1024}, PhysicalPosition{2000, 0}}},
      {{3000, 2000, 9000, 0, false}, two, {{1920, 1050}, std::nullopt}},
      {{3000, 2000, {}, {}, true}, {{0, 0, 640, 480}}, {{760, 520}, std::nullopt}},
      {{500, 400, 10, 10, false}, two, {{760, 520}, PhysicalPosition{10, 10}}},
      // Nothing known of the monitors: as stored.
      {{3000, 2000, 9000, 0, false}, {}, {{3000, 2000}, PhysicalPosition{9000, 0}}},
      {{32767, 32767, -32768, -32768, false}, two, {{1920, 1050}, std::nullopt}},
  };
  for (const Case& c : cases) {
    // Names a failing row by its saved state, as the rows have no label.
    SCOPED_TRACE(format_window_state(c.saved));
    EXPECT_EQ(place_window(c.saved, c.areas), c.expected);
  }
}

TEST(WindowStateWriter, WritesTheExactFileForm) {
  // A default state is a maximised window with no position; the size is what it returns to when
  // restored.
  EXPECT_EQ(format_window_state({}),
            "{\n  \"width\": 1440,\n  \"height\": 900,\n  \"x\": null,\n  \"y\": null,\n"
            "  \"isMaximized\": true\n}");
  EXPECT_EQ(format_window_state({1000, 700, -100, 80, false}),
            "{\n  \"width\": 1000,\n  \"height\": 700,\n  \"x\": -100,\n  \"y\": 80,\n"
            "  \"isMaximized\": false\n}");
}

// Saves straight from the fake window without an app, so each test decides what the file held
// before.
class SaveWindowState : public ::testing::Test {
 protected:
  void save() { save_window_state(fake.window, dir.path()); }
  std::string file() { return test::read_text(dir / "window-state.json"); }
  // Empty when the file is missing too, since a missing file reads as empty text, which the parser
  // refuses.
  std::optional<SavedWindowState> stored() { return parse_window_state(file()); }

  test::TempDir dir;
  test::FakePlatform fake;
};

TEST_F(SaveWindowState, NormalWindowIsCapturedWithTheFloor) {
  fake.window.size = {500, 400};
  fake.window.position = {-20, 30};
  save();
  // The size is raised to the minimum of 760 × 520, while the position is stored as it is, even
  // left of the screen edge: monitors are considered when the window is placed, not when it is
  // saved.
  EXPECT_EQ(stored(), (SavedWindowState{760, 520, -20, 30, false}));
  EXPECT_EQ(load_window_state(dir / "window-state.json"),
            (SavedWindowState{760, 520, -20, 30, false}));
}

TEST_F(SaveWindowState, MaximisingKeepsTheLastNormalGeometry) {
  fake.window.size = {1000, 700};
  fake.window.position = {100, 80};
  save();
  fake.window.maximized = true;
  // The geometry of the maximised window. It must not reach the file, or restoring the window
  // later would give it the full screen's size; only the flag changes.
  fake.window.size = {1920, 1050};
  fake.window.position = {0, 0};
  save();
  EXPECT_EQ(stored(), (SavedWindowState{1000, 700, 100, 80, true}));
}

TEST_F(SaveWindowState, FirstSaveOfAMaximisedWindowWritesTheDefaults) {
  // There is no earlier file to keep a normal size from, so the defaults are written and not the
  // size the window has now.
  fake.window.maximized = true;
  save();
  EXPECT_EQ(file(), format_window_state({}));
}

TEST_F(SaveWindowState, MinimisedOrFullscreenWindowsLeaveTheFileAlone) {
  fake.window.size = {1000, 700};
  save();
  // The stored 1000 × 700 has to survive both saves below, although the window has another size by
  // then.
  const std::string before = file();
  fake.window.size = {1300, 800};
  fake.window.minimized = true;
  save();
  // Cleared so that the next save is held back by fullscreen alone.
  fake.window.minimized = false;
  fake.window.fullscreen = true;
  save();
  EXPECT_EQ(file(), before);

  // The window is still fullscreen here: with no file yet, the save does not create one.
  test::TempDir empty;
  save_window_state(fake.window, empty.path());
  EXPECT_FALSE(fs::exists(empty / "window-state.json"));
}

TEST_F(SaveWindowState, FailedQueriesKeepStoredValuesAndDoNotStopTheSave) {
  // Stored as maximised on purpose, to tell the two rules for failed queries apart: numbers keep
  // their stored values, but a failed yes-or-no query counts as no, so the flag turns false.
  test::write_text(dir / "window-state.json", format_window_state({900, 600, 10, 20, true}));
  fake.log.failing = {"window.is_minimized", "window.is_fullscreen", "window.is_maximized",
                      "window.inner_size", "window.outer_position"};
  save();
  EXPECT_EQ(stored(), (SavedWindowState{900, 600, 10, 20, false}));

  fake.log.failing = {"window.outer_position"};  // e.g. Wayland: no positions
  fake.window.size = {1200, 800};
  save();
  // Size and position are kept or replaced separately: the new size is taken while 10, 20 stays
  // from the file.
  EXPECT_EQ(stored(), (SavedWindowState{1200, 800, 10, 20, false}));
}

TEST_F(SaveWindowState, AnInvalidStoredFileIsReplacedWholeAndAWriteFailureIsDropped) {
  // Nothing from a refused file is carried over; the state is written as if there had been none.
  test::write_text(dir / "window-state.json", "{\"width\": 12.5}");
  fake.window.size = {1000, 700};
  fake.window.position = {1, 2};
  save();
  EXPECT_EQ(file(), format_window_state({1000, 700, 1, 2, false}));

  save_window_state(fake.window, dir / "gone");  // no folder: nothing thrown, nothing made
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

}  // namespace
}  // namespace tkw

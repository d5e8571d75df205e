/*
 * Checks how preferences are read, written, loaded from a folder and changed one at a time. The
 * parsing and formatting tests work on plain text, while the loading and update tests use a
 * temporary folder. Update tests go through one fixture: set() calls update_preference with a fake
 * platform, and the test then compares the returned Result, the file on disk, the value in memory
 * and the fake's call log. The last tests cover the guarded state itself, which stays broken once
 * a holder leaves by an exception.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_state.h"
#include "fake_platform.h"
#include "preferences.h"
#include "os_errors.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

TEST(PreferencesReader, AcceptsValidRecordsAndRejectsEverythingElseAsAWhole) {
  // The initialisers follow the order minimizeToTray, startAtLogin, openFullscreen. The second
  // input row lists the members in reverse and must still give true, false, true.
  const Preferences t_f_t{true, false, true};
  struct Case {
    std::string text;
    std::optional<Preferences> expected;
  };
  // Rejected rows expect nullopt, not a record with the readable members filled in. Unknown
  // members are ignored, but the text inside them must still be valid. The row with the NUL passes
  // a length of 5, because a string built from the bare literal would stop at its first byte.
  const Case cases[] = {
      {R"({"minimizeToTray":true,"startAtLogin":false,"openFullscreen":true})", t_f_t},
      {" \t\r\n{\"openFullscreen\" : true ,\"startAtLogin\":false, \"minimizeToTray\":true}\r\n\t ",
       t_f_t},
      {R"({"minimizeToTray":true,"startAtLogin":false,"openFullscreen":true,"x":[1,{"a":null}]})",
       t_f_t},
      {"\xEF\xBB\xBF{\"minimizeToTray\":true,\"startAtLogin\":false,\"openFullscreen\":true}",
       std::nullopt},  // byte-order mark
      {R"({"minimizeToTray":true,"startAtLogin":false,"openFullscreen":true} x)", std::nullopt},
      {R"({"minimizeToTray":true,"startAtLogin":false,"openFullscreen":true}{})", std::nullopt},
      {std::string(R"({"minimizeToTray":true,"startAtLogin":false,"openFullscreen":true})") +
           std::string("\0junk", 5),
       std::nullopt},  // a NUL must not end the document early
      {"{\"minimizeToTray\":true,\"startAtLogin\":false,\"openFullscreen\":true}\f",
       std::nullopt},  // form feed is not JSON whitespace
      {R"({"minimizeToTray":true,"startAtLogin":true})", std::nullopt},  // missing member
      {R"({"minimizeToTray":1,"startAtLogin":false,"openFullscreen":true})", std::nullopt},
      {R"({"minimizeToTray":"true","startAtLogin":false,"openFullscreen":true})", std::nullopt},
      {R"({"minimizeToTray":null,"startAtLogin":false,"openFullscreen":true})", std::nullopt},
      {R"({"MinimizeToTray":true,"startAtLogin":false,"openFullscreen":true})", std::nullopt},
      {R"([true,false,true])", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"minimizeToTray":true,"startAtLogin":false,"openFullscreen":true,})", std::nullopt},
      {"{\"minimizeToTray\":true,\"startAtLogin\":false,\"openFullscreen\":true,\"n\":\"\xFF\"}",
       std::nullopt},  // invalid UTF-8 inside an ignored member
      {"{\"minimizeToTray\":true,\"startAtLogin\":false,\"openFullscreen\":true}\xC3",
       std::nullopt},
      {"/*c*/{\"minimizeToTray\":true,\"startAtLogin\":false,\"openFullscreen\":true}",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Every row fails at the same line, so the trace tells which input it was.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_preferences(c.text), c.expected);
  }
}

TEST(PreferencesWriter, WritesTheExactFileForm) {
  EXPECT_EQ(format_preferences({}),
            "{\n  \"minimizeToTray\": false,\n  \"startAtLogin\": false,\n"
            "  \"openFullscreen\": false\n}");
  // The sizes pin the layout, with no newline after the closing brace: three times "false" gives
  // 81 bytes, and each "true" is one byte shorter, so one gives 80 and three give 78.
  EXPECT_EQ(format_preferences({}).size(), 81u);
  EXPECT_EQ(format_preferences({true, true, true}).size(), 78u);
  EXPECT_EQ(format_preferences({false, false, true}).size(), 80u);
  EXPECT_EQ(preferences_json({true, false, true}),
            R"({"minimizeToTray":true,"startAtLogin":false,"openFullscreen":true})");
  // What the writer produces must be accepted by the reader and give the same record back.
  for (const Preferences p :
       {Preferences{}, Preferences{true, false, true}, Preferences{true, true, true}}) {
    EXPECT_EQ(parse_preferences(format_preferences(p)), p);
  }
}

TEST(PreferencesLoad, MissingOrInvalidFileGivesDefaultsAndIsLeftAlone) {
  test::TempDir dir;
  // Loading only reads: a missing file yields defaults and is not created on the way.
  EXPECT_EQ(load_preferences(dir.path()), Preferences{});
  EXPECT_FALSE(fs::exists(dir / "preferences.json"));

  // openFullscreen is absent, so the two values that are present as true are dropped as well and
  // the result is all defaults. The text on disk must stay as it was.
  const std::string partial = R"({"minimizeToTray":true,"startAtLogin":true})";
  test::write_text(dir / "preferences.json", partial);
  EXPECT_EQ(load_preferences(dir.path()), Preferences{});
  EXPECT_EQ(test::read_text(dir / "preferences.json"), partial);

  test::write_text(dir / "preferences.json",
                   R"({"startAtLogin":true,"openFullscreen":false,"minimizeToTray":true})");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(load_preferences(dir.path()), (Preferences{true, true, false}));
}

class PreferenceUpdate : public ::testing::Test {
 protected:
  PreferenceUpdate() : state(dir.path(), Preferences{}) {}

  // Builds a Platform from the same fake for each call, so the calls of several updates collect in
  // one fake.log in the order they were made.
  Result<Preferences> set(const std::string& key, bool value) {
    Platform p = fake.platform();
    return update_preference(state, p, key, value);
  }
  std::string file() { return test::read_text(dir / "preferences.json"); }

  // Must stay declared before state: members are initialised in declaration order, and the
  // constructor passes dir.path() to state.
  test::TempDir dir;
  test::FakePlatform fake;
  AppState state;
};

TEST_F(PreferenceUpdate, OpenFullscreenWritesTheFileAndTouchesNothingElse) {
  auto r = set("openFullscreen", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (Preferences{false, false, true}));
  EXPECT_EQ(file(), format_preferences({false, false, true}));
  EXPECT_EQ(file().size(), 80u);
  EXPECT_TRUE(fake.log.calls.empty());
}

TEST_F(PreferenceUpdate, SideEffectsRunAfterTheWriteAndRepeatForUnchangedValues) {
  fake.tray.config.emplace();  // the icon exists
  ASSERT_TRUE(set("startAtLogin", true).ok());
  ASSERT_TRUE(set("startAtLogin", true).ok());
  ASSERT_TRUE(set("minimizeToTray", true).ok());
  ASSERT_TRUE(set("minimizeToTray", false).ok());
  // Four updates give four entries. The second startAtLogin call sets a value that is already true
  // and still enables autostart again.
  EXPECT_EQ(fake.log.calls,
            (std::vector<std::string>{"autostart.enable", "autostart.enable",
                                      "tray.set_visible(true)", "tray.set_visible(false)"}));
  // minimizeToTray went to true and back, so only startAtLogin is left set in the file.
  EXPECT_EQ(file(), format_preferences({false, true, false}));
}

TEST_F(PreferenceUpdate, MinimizeToTrayWithoutATrayIconOnlyRecordsTheValue) {
  auto r = set("minimizeToTray", true);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().minimizeToTray);
  // Here tray.config was never filled, so there is no icon to show or hide and no call is logged.
  EXPECT_TRUE(fake.log.calls.empty());
}

TEST_F(PreferenceUpdate, UnknownKeyChangesNothing) {
  // Keys must match exactly: another case, a trailing space and an empty key are all refused.
  for (const char* key : {"MinimizeToTray", "minimizeToTray ", "", "openfullscreen", "x"}) {
    auto r = set(key, true);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error(), "Invalid application preference.");
  }
  EXPECT_FALSE(fs::exists(dir / "preferences.json"));
  EXPECT_EQ(*state.preferences.lock().value(), Preferences{});
  EXPECT_TRUE(fake.log.calls.empty());
}

TEST_F(PreferenceUpdate, SideEffectFailuresKeepTheNewValueAndReportTheirText) {
  // The registrar fails: memory and file keep the new value.
  fake.log.failing.insert("autostart.disable");
  // The value is false already, yet the update still asks for autostart to be disabled, and that
  // call is set to fail.
  auto r = set("startAtLogin", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "autostart.disable failed");
  EXPECT_EQ(file(), format_preferences({}));

  // Without an icon the tray would not be called at all, so its failure could not be seen.
  fake.tray.config.emplace();
  fake.log.failing.insert("tray.set_visible");
  r = set("minimizeToTray", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "tray.set_visible failed");
  EXPECT_EQ(file(), format_preferences({true, false, false}));

}

// A write that fails (a full disk; here a folder in the file's place) leaves
// the program as it was: memory, registration, tray icon; and the refused
// value never reaches the disk with a later change.
TEST_F(PreferenceUpdate, AFailedWriteChangesNothingAndIsNotCarriedByTheNextWrite) {
  fake.tray.config.emplace();
  for (const char* key : {"minimizeToTray", "startAtLogin", "openFullscreen"}) {
    // Clears what the previous round left. On the first round there is nothing to remove, which
    // remove_all accepts.
    fs::remove_all(dir / "preferences.json");
    fs::create_directory(dir / "preferences.json");
    fake.log.calls.clear();
    auto r = set(key, true);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error(), test::os_text(test::kErrRenameOntoFolder)) << key;
    EXPECT_TRUE(fake.log.calls.empty()) << key;
    EXPECT_EQ(*state.preferences.lock().value(), Preferences{}) << key;
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The one entry is the folder put in the file's place.
    EXPECT_EQ(entries, 1u) << key;
  }
  // Space is back: the next change writes only itself.
  fs::remove_all(dir / "preferences.json");
  // If a refused value had stayed in memory, this write would carry it. Only openFullscreen may be
  // true after the three failed attempts.
  auto r = set("openFullscreen", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (Preferences{false, false, true}));
  EXPECT_EQ(file(), format_preferences({false, false, true}));
}

TEST_F(PreferenceUpdate, AMissingFolderGivesTheSystemText) {
  // The state's folder is never created, and the update reports that instead of creating it.
  AppState gone(dir / "missing", Preferences{});
  Platform p = fake.platform();
  auto r = update_preference(gone, p, "openFullscreen", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), test::os_text(test::kErrNoSuchFolder));
}

TEST_F(PreferenceUpdate, ALockBrokenByAFailedHolderFailsEveryLaterCall) {
  // The exception leaves the block while the lock is held, so the lock is released during
  // unwinding, and that marks it broken. The half-made change to minimizeToTray must not be used
  // afterwards.
  try {
    auto lock = state.preferences.lock();
    lock.value()->minimizeToTray = true;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // Runs twice to show that a failed attempt does not clear the broken mark.
  for (int i = 0; i < 2; ++i) {
    auto r = set("openFullscreen", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(state.preferences.lock().error(), "poisoned lock: another task failed inside");
  }
  // The update stops at the lock, before the file or the platform is touched.
  EXPECT_FALSE(fs::exists(dir / "preferences.json"));
  EXPECT_TRUE(fake.log.calls.empty());
}

TEST(GuardedLock, ALockReleasedNormallyDoesNotBreak) {
  // The temporary lock ends with its statement and no exception is under way, so the next lock
  // succeeds and sees the 2.
  Guarded<int> g(1);
  { *g.lock().value() = 2; }
  ASSERT_TRUE(g.lock().ok());
  EXPECT_EQ(*g.lock().value(), 2);
  EXPECT_FALSE(g.broken());
}

}  // namespace
}  // namespace tkw

// The screen saver: its command line as Windows writes it, and a run that
// shows the clock on the primary monitor and leaves the user's own files,
// registration and tray alone.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "identity.h"
#include "scr_mode.h"
#include "temp_dir.h"

namespace tkw::test {
namespace {

using scr::Mode;

TEST(ScreenSaverCommandLine, EveryFormWindowsWritesAndWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> args;
    Mode mode;
    std::optional<std::uint64_t> window;
    std::string error;  // a part of the text; empty: accepted
  };
  // 18446744073709551615 is the largest 64-bit value and is accepted, while one more overflows and
  // is refused, as is 0. Only a single letter, in either case, may stand before the end or the
  // colon, so "/save" is unknown and not read as "/s". In the last row the escape character must
  // come back spelled out as \x1b, not as a raw control byte. The mode in a refused row is not
  // compared.
  const std::vector<Case> cases = {
      {{}, Mode::kConfigure, std::nullopt, ""},
      {{"/s"}, Mode::kRun, std::nullopt, ""},
      {{"/S"}, Mode::kRun, std::nullopt, ""},
      {{"/c"}, Mode::kConfigure, std::nullopt, ""},
      {{"/C:1234"}, Mode::kConfigure, 1234, ""},
      {{"/c", "1234"}, Mode::kConfigure, 1234, ""},
      {{"/p", "1234"}, Mode::kPreview, 1234, ""},
      {{"/P:18446744073709551615"}, Mode::kPreview, 18446744073709551615ull, ""},
      {{"/p"}, Mode::kPreview, std::nullopt, "needs the window handle"},
      {{"/p:"}, Mode::kPreview, std::nullopt, "'' is not a window handle"},
      {{"/p", "0"}, Mode::kPreview, std::nullopt, "'0' is not a window handle"},
      {{"/p", "-5"}, Mode::kPreview, std::nullopt, "'-5' is not a window handle"},
      {{"/p", "0x1F"}, Mode::kPreview, std::nullopt, "'0x1F' is not a window handle"},
      {{"/p", "18446744073709551616"}, Mode::kPreview, std::nullopt, "is not a window handle"},
      {{"/p", "12", "34"}, Mode::kPreview, std::nullopt, "unexpected argument '34'"},
      {{"/p:12", "34"}, Mode::kPreview, std::nullopt, "unexpected argument '34'"},
      {{"/s", "99"}, Mode::kRun, std::nullopt, "takes no window handle"},
      {{"/s:99"}, Mode::kRun, std::nullopt, "takes no window handle"},
      {{"/a", "12"}, Mode::kRun, std::nullopt, "unknown screen saver argument '/a'"},
      {{"/save"}, Mode::kRun, std::nullopt, "unknown screen saver argument '/save'"},
      {{"-s"}, Mode::kRun, std::nullopt, "unknown screen saver argument '-s'"},
      {{"/"}, Mode::kRun, std::nullopt, "unknown screen saver argument '/'"},
      {{"/p\x1b[2J"}, Mode::kRun, std::nullopt, "'/p\\x1b[2J'"},
  };
  for (const Case& c : cases) {
    // The arguments joined into one text, to name the failing row.
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    const auto got = scr::parse(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << shown << ": " << got.error();
      EXPECT_EQ(got.value().mode, c.mode) << shown;
      EXPECT_EQ(got.value().window, c.window) << shown;
    } else {
      ASSERT_FALSE(got.ok()) << shown;
      EXPECT_NE(got.error().find(c.error), std::string::npos) << shown << ": " << got.error();
    }
  }
}

// Opened in binary so that line endings are compared as they are on disk. A file that cannot be
// opened gives an empty text.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Maps each file's relative path to its full content, so comparing two results shows an added,
// removed or changed file. Folders themselves are not recorded.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(dir).string()] = slurp(entry.path());
  }
  return files;
}

// Plays the system around one run: what happens while the loop "runs" is
// the test's `during`.
class SaverBackend final : public Backend {
 public:
  explicit SaverBackend(FakePlatform& fake) : fake_(fake) {}
  KnownFolders& known_folders() override { return fake_.folders; }
  // Only notes that it was called. The run test expects the note to stay false.
  InstanceClaim claim_instance() override {
    claimed = true;
    return InstanceClaim::First;
  }
  Result<Platform> build(const Result<std::filesystem::path>&) override { return fake_.platform(); }
  // Keeps the addresses of the run's own handlers. They are null until this call, so `during` can
  // use them only because the run connects before it enters the loop.
  void connect(WindowEventHandler& e, PageMessageHandler& m) override {
    events = &e;
    messages = &m;
  }
  void serve(const std::filesystem::path& dir) override { served = dir; }
  // The loop lasts exactly as long as `during`, and an unset one makes it return at once.
  int run() override {
    if (during) during();
    return 0;
  }
  void report_start_failure(const std::string& reason) override { failure = reason; }

  std::function<void()> during;
  WindowEventHandler* events = nullptr;
  PageMessageHandler* messages = nullptr;
  bool claimed = false;
  std::optional<std::filesystem::path> served;
  std::string failure;

 private:
  // Only a reference: the fake must outlive the backend.
  FakePlatform& fake_;
};

TEST(ScreenSaverRun, ShowsTheClockOnThePrimaryMonitorAndWritesNothing) {
  FakePlatform fake;
  TempDir root;
  fake.folders.folder = root.path();
  // The first entry starts at -1920, so a window placed at 0,0 or on the second monitor would not
  // match the expected position below.
  fake.window.work_areas = std::vector<WorkArea>{{-1920, 0, 1920, 1040}, {1920, 0, 1280, 984}};
  const auto data = root.path() / identity::kIdentifier;
  std::filesystem::create_directories(data);
  {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the folder is recorded. Two values differ from the defaults, which lets the
    // get_preferences answer prove that this file was read.
    std::ofstream(data / "preferences.json", std::ios::binary)
        << "{\n  \"minimizeToTray\": true,\n  \"startAtLogin\": true,\n  \"openFullscreen\": false\n}";
    std::ofstream(data / "window-state.json", std::ios::binary)
        << "{\n  \"width\": 900,\n  \"height\": 600,\n  \"x\": 40,\n  \"y\": 50,\n  \"isMaximized\": false\n}";
  }
  // Taken before the run and compared at the very end, after the commands and the window events.
  const auto before = folder_contents(data);

  SaverBackend backend(fake);
  std::map<std::string, Result<std::string>> answers;
  bool shown_first = false;
  backend.during = [&] {
    // The page at start, then a page that tries to change things.
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_preferences", "{}"},
             {"set_keep_awake", R"({"enabled":true})"},
             {"set_preference", R"({"key":"startAtLogin","value":false})"},
             {"toggle_fullscreen", "{}"},
             {"open_external", R"({"url":"https://example.com/"})"},
             {"clear_background_image", "{}"},
             {"no_such_command", "{}"}}) {
      // Answers are kept by command name and checked after the run has returned.
      answers.emplace(name, call_command(*backend.messages, name, args));
    }
    // The window changing and closing, as the first input ends the run.
    fake.window.size = {640, 480};
    backend.events->on_resized();
    backend.events->on_moved();
    EXPECT_EQ(backend.events->on_close_requested(), WindowEventHandler::CloseDecision::Proceed);
    backend.events->on_closed();
    backend.events->on_exit_requested();
    // Moves the fake clock on, so that a write delayed by a few seconds would still happen before
    // the folder is compared.
    fake.dispatcher.advance(std::chrono::seconds(10));
  };
  // The callback records whether the window is visible at the moment it is called, not after the
  // run.
  const int status = scr::run(backend, [&] { shown_first = fake.window.visible; });

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(backend.failure.empty()) << backend.failure;
  EXPECT_FALSE(backend.claimed) << "a screen saver must not take or signal the user's instance";
  EXPECT_TRUE(shown_first) << "the backend's part runs once the window is up";
  EXPECT_EQ(backend.served, data);
  EXPECT_EQ(fake.dispatcher.exit_code, 0);
  // The order counts: the window goes to its monitor first, then becomes fullscreen, and only then
  // is shown and focused.
  const std::vector<std::string> placed = {"window.set_position(-1920,0)", "window.set_fullscreen(true)",
                                           "window.show", "window.focus"};
  auto requests = fake.log.requests();
  // Keeps the calls that start with "window." and drops those that start with "window.post". rfind
  // with position 0 looks only at the start of the text, so it serves as a prefix test.
  requests.erase(std::remove_if(requests.begin(), requests.end(),
                                [](const std::string& c) { return c.rfind("window.", 0) != 0 ||
                                                                  c.rfind("window.post", 0) == 0; }),
                 requests.end());
  EXPECT_EQ(requests, placed);
  EXPECT_TRUE(fake.log.starting_with("autostart.").empty());
  EXPECT_TRUE(fake.log.starting_with("tray.").empty());
  EXPECT_TRUE(fake.log.starting_with("screen.").empty()) << "no keep-awake request in a screen saver";
  EXPECT_TRUE(fake.log.starting_with("url.").empty());

  EXPECT_EQ(answers.at("get_preferences").value(),
            R"({"minimizeToTray":true,"startAtLogin":true,"openFullscreen":false})");
  // The command succeeds for the page, although the log above holds no screen request for it.
  EXPECT_TRUE(answers.at("set_keep_awake").ok());
  // These commands are refused with a text of their own, so they can be told apart from a name
  // that does not exist, which still gets "Unknown command."
  for (const char* refused : {"set_preference", "toggle_fullscreen", "open_external",
                              "clear_background_image"}) {
    ASSERT_FALSE(answers.at(refused).ok()) << refused;
    EXPECT_EQ(answers.at(refused).error(), scr::kCommandRefusedText) << refused;
  }
  EXPECT_EQ(answers.at("no_such_command").error(), "Unknown command.");
  EXPECT_EQ(folder_contents(data), before);
}

TEST(ScreenSaverRun, AMissingDataFolderIsReadAsDefaultsAndNotCreated) {
  FakePlatform fake;
  TempDir root;
  fake.folders.folder = root.path();
  SaverBackend backend(fake);
  // Starts as a failure, so the test cannot pass if the loop never asks for the preferences.
  Result<std::string> prefs = fail("<not asked>");
  backend.during = [&] { prefs = call_command(*backend.messages, "get_preferences"); };
  // A run without a callback is allowed.
  EXPECT_EQ(scr::run(backend, nullptr), 0);
  EXPECT_EQ(prefs.value(), R"({"minimizeToTray":false,"startAtLogin":false,"openFullscreen":false})");
  EXPECT_FALSE(std::filesystem::exists(root.path() / identity::kIdentifier));
}

TEST(ScreenSaverRun, NoDataFolderIsAStartFailure) {
  FakePlatform fake;
  // The fake's folder is left unset here, unlike in the tests above. The run must then return 1
  // and hand the reason to report_start_failure.
  SaverBackend backend(fake);
  EXPECT_EQ(scr::run(backend, nullptr), 1);
  EXPECT_NE(backend.failure.find("application-data folder"), std::string::npos) << backend.failure;
}

}  // namespace
}  // namespace tkw::test

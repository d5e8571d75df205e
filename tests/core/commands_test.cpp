/*
 * Sends commands to the running application as the page would, and checks the reply, the requests
 * that reached the fake platform and the files in the data folder. The fixture starts the
 * application before each test body, so files written by a test appear under a program that is
 * already running. Most tests use ok() and err(), which expect an immediate success or rejection
 * and return its text. The background chooser is called through on_page_message() instead, since
 * its answer comes only after the dialog closes and a worker has finished. Platform failures are
 * caused by naming a call in fake.log.failing, which stays in force until the set is replaced.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "files.h"
#include "os_errors.h"
#include "identity.h"
#include "preferences.h"
#include "schemes.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using FakeDialogAnswer = test::FakeFileDialog::Answer;

class Commands : public test::AppFixture {
 protected:
  void SetUp() override { start(); }
  std::string ok(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error();
    // EXPECT_TRUE does not end the function, so a failed call gives an empty string here rather
    // than reading a value that is not there.
    return r.ok() ? r.value() : "";
  }
  std::string err(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << args;
    return r.ok() ? "" : r.error();
  }
};

TEST_F(Commands, BridgeRejectsUnknownNamesAndBadArgumentsBeforeAnyHandler) {
  // Gives the file known contents, so that the comparison at the end can show that no rejected
  // call wrote to it.
  write_prefs(format_preferences({}));
  const std::string before = test::read_text(data() / "preferences.json");
  struct Case {
    std::string name;
    std::string args;
    std::string error;
  };
  // The rows also fix the order of the checks. "NoSuchKey" with the value 1 is rejected for the
  // value's type, so types are checked before the key is looked up. Names must match exactly,
  // which is why a trailing space or a capital letter makes a command unknown.
  const Case cases[] = {
      {"Get_app_info", "{}", "Unknown command."},
      {"get_app_info ", "{}", "Unknown command."},
      {"", "{}", "Unknown command."},
      {"save_window_state", "{}", "Unknown command."},
      {"set_preference", R"({"key":"startAtLogin","value":"true"})",
       "Invalid arguments: `value` must be a boolean."},
      {"set_preference", R"({"key":"startAtLogin","value":1})",
       "Invalid arguments: `value` must be a boolean."},
      {"set_preference", R"({"key":"NoSuchKey","value":1})",
       "Invalid arguments: `value` must be a boolean."},
      {"set_preference", R"({"key":"startAtLogin"})", "Invalid arguments: missing `value`."},
      {"set_preference", R"({"value":true})", "Invalid arguments: missing `key`."},
      {"set_preference", R"({"key":null,"value":true})",
       "Invalid arguments: `key` must be a string."},
      {"set_preference", R"(["startAtLogin",true])", "Invalid arguments: expected a JSON object."},
      // Arguments that break the message itself: nothing to answer to.
      {"set_preference", "{", "Invalid command call."},
      {"set_preference", std::string(R"({"key":"startAtLogin","value":true})") + '\0' + "x",
       "Invalid command call."},
      {"open_external", "{}", "Invalid arguments: missing `url`."},
      {"open_external", R"({"url":["https://x/"]})", "Invalid arguments: `url` must be a string."},
      {"get_app_info", "42", "Invalid arguments: expected a JSON object."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(err(c.name, c.args), c.error) << c.name << " " << c.args;
  }
  // Nothing was asked of the platform; requests() leaves queries out, so those would not show
  // here.
  EXPECT_TRUE(fake.log.requests().empty());
  EXPECT_EQ(test::read_text(data() / "preferences.json"), before);
  // The preferences held in memory must be untouched as well as the file.
  EXPECT_EQ(ok("get_preferences"), preferences_json({}));
}

TEST_F(Commands, ArgumentsMayCarryExtraMembersOrBeAbsent) {
  // The members come in another order and with an unknown one among them, and only openFullscreen,
  // the third value of the record, changes.
  EXPECT_EQ(ok("set_preference", R"({"value":true,"extra":[1],"key":"openFullscreen"})"),
            preferences_json({false, false, true}));
  // Missing arguments and a JSON null both pass for a command that needs none.
  EXPECT_EQ(ok("get_preferences", ""), preferences_json({false, false, true}));
  EXPECT_EQ(ok("get_preferences", "null"), preferences_json({false, false, true}));
}

TEST_F(Commands, GetAppInfoReturnsTheBuildConstantsInOrder) {
  // Built as text and compared as text, so the order of the members is tested too; comparing
  // parsed objects would not show it.
  const std::string expected =
      std::string(R"({"name":"Tockwell","version":"1.0.1","author":"quarn","homepage":")") +
      identity::kHomepageUrl + R"(","webVersion":")" + identity::kWebVersionUrl + R"("})";
  EXPECT_EQ(ok("get_app_info"), expected);
  EXPECT_EQ(ok("get_app_info", R"({"ignored":1})"), expected);
}

TEST_F(Commands, FullscreenQueriesAndToggles) {
  EXPECT_EQ(ok("is_fullscreen"), "false");
  EXPECT_EQ(ok("toggle_fullscreen"), "true");
  EXPECT_EQ(ok("is_fullscreen"), "true");
  EXPECT_EQ(ok("toggle_fullscreen"), "false");
  // The state queries are left out by requests(), so two toggles leave exactly two entries.
  EXPECT_EQ(fake.log.requests(), (std::vector<std::string>{"window.set_fullscreen(true)",
                                                           "window.set_fullscreen(false)"}));

  // The query still works here, so the error comes from the request to change the window.
  fake.log.failing = {"window.set_fullscreen"};
  EXPECT_EQ(err("toggle_fullscreen"), "window.set_fullscreen failed");
  // Assigning replaces the whole set, so set_fullscreen would succeed again from here on.
  fake.log.failing = {"window.is_fullscreen"};
  EXPECT_EQ(err("is_fullscreen"), "window.is_fullscreen failed");
  // Drops the earlier toggles, so that the last check sees only what the next call does.
  fake.log.calls.clear();
  EXPECT_EQ(err("toggle_fullscreen"), "window.is_fullscreen failed");
  // If the current state cannot be read, the toggle has to stop before it asks for a change, as it
  // would not know which way to go.
  EXPECT_TRUE(fake.log.requests().empty());
}

TEST_F(Commands, SetPreferenceReturnsTheWholeRecordAndGetReadsMemoryOnly) {
  EXPECT_EQ(ok("set_preference", R"({"key":"minimizeToTray","value":true})"),
            preferences_json({true, false, false}));
  // The change takes effect at once: the tray icon is shown before the command answers.
  EXPECT_TRUE(fake.tray.visible);
  // The value has the right type, so this call gets as far as the key, which is case-sensitive.
  EXPECT_EQ(err("set_preference", R"({"key":"MinimizeToTray","value":false})"),
            "Invalid application preference.");
  // The file changed under us is not re-read.
  write_prefs(format_preferences({false, true, true}));
  // The file now says false, true, true, but the answer is still what the last successful command
  // set.
  EXPECT_EQ(ok("get_preferences"), preferences_json({true, false, false}));
  fake.log.failing = {"autostart.enable"};
  EXPECT_EQ(err("set_preference", R"({"key":"startAtLogin","value":true})"),
            "autostart.enable failed");
  // The command reported an error, yet startAtLogin stays true: a failed registration does not
  // undo the preference in memory.
  EXPECT_EQ(ok("get_preferences"), preferences_json({true, true, false}));
}

TEST_F(Commands, OpenExternalAcceptsOnlyTheTwoExactUrls) {
  const std::string home = identity::kHomepageUrl;
  const std::string web = identity::kWebVersionUrl;
  EXPECT_EQ(ok("open_external", R"({"url":")" + home + R"("})"), "null");
  EXPECT_EQ(ok("open_external", R"({"url":")" + web + R"("})"), "null");
  std::string upper = home;
  // toupper() takes an int in the range of unsigned char, so a negative char must be converted
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Near misses of an allowed address: one character more at either end, one fewer, and another
  // case. They would slip through a prefix test or a comparison that ignores case.
  for (const std::string& url :
       {home + "/", home + "x", " " + home, upper, home.substr(0, home.size() - 1),
        std::string("https://evil.example/")}) {
    EXPECT_EQ(err("open_external", nlohmann::json{{"url", url}}.dump()),
              "External URL is not allowed.")
        << url;
  }
  // The rejected addresses never reached the opener; only the two accepted calls are in the log.
  EXPECT_EQ(fake.log.requests(),
            (std::vector<std::string>{"url.open(" + home + ")", "url.open(" + web + ")"}));
  fake.log.failing = {"url.open"};
  EXPECT_EQ(err("open_external", R"({"url":")" + home + R"("})"), "url.open failed");
}

TEST_F(Commands, ChooseBackgroundAnswersWhenTheDialogClosesWhileOthersKeepAnswering) {
  test::write_text(root / "Pictures/Sunset.JPG", "sun");
  // Stays empty until the callback runs, which lets the test tell "no answer yet" from an answer
  // that is an error.
  std::optional<Result<std::string>> reply;
  app().on_page_message(identity::kAppDocumentUrl, test::request_message("choose_background_image"),
                        [&](Result<std::string> r) { reply.emplace(test::decode_answer(r)); });
  ASSERT_EQ(fake.dialog.open.size(), 1u);
  EXPECT_EQ(fake.dialog.open[0].title, "Choose a background image");
  ASSERT_EQ(fake.dialog.open[0].filters.size(), 1u);
  EXPECT_EQ(fake.dialog.open[0].filters[0].name, "Images");
  EXPECT_EQ(fake.dialog.open[0].filters[0].extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "bmp", "gif"}));
  EXPECT_FALSE(reply.has_value());
  EXPECT_EQ(ok("is_fullscreen"), "false");  // answered while the dialog is open

  // Runs the application's dialog callback right here, on the test's thread.
  fake.dialog.close(std::optional<fs::path>(root / "Pictures/Sunset.JPG"));
  // The copy runs on a worker; the answer comes back through the dispatcher.
  EXPECT_FALSE(reply.has_value());
  // The worker runs in real time, so the test has to poll for its result instead of moving the
  // clock once.
  ASSERT_TRUE(fake.dispatcher.settle([&] { return reply.has_value(); }));
  ASSERT_TRUE(reply->ok()) << reply->error();
  // The reply keeps the chosen file's own name, "Sunset.JPG", while the stored copy has a fixed
  // name with the extension in lower case.
  EXPECT_EQ(reply->value(), nlohmann::json({{"name", "Sunset.JPG"},
                                            {"path", (data() / "custom-background.jpg").string()},
                                            {"url", local_file_url((data() / "custom-background.jpg").string())}})
                                .dump());
  EXPECT_EQ(test::read_text(data() / "custom-background.jpg"), "sun");
  EXPECT_EQ(ok("clear_background_image"), "true");
  EXPECT_FALSE(fs::exists(data() / "custom-background.jpg"));
  // With nothing left to delete, clearing still succeeds.
  EXPECT_EQ(ok("clear_background_image"), "true");
}

TEST_F(Commands, ChooseBackgroundCancelAndErrors) {
  test::write_text(data() / "custom-background.png", "kept");
  // A cancelled dialog is a success with the value null, a failed dialog passes its own text on,
  // and a file that is not an image is rejected after the choice.
  const std::pair<FakeDialogAnswer, Result<std::string>> cases[] = {
      {std::optional<fs::path>(), std::string("null")},
      {fail("cannot turn the answer into a path"), fail("cannot turn the answer into a path")},
      {std::optional<fs::path>(root / "notes.txt"), fail("Unsupported image format.")},
  };
  for (const auto& [answer, expected] : cases) {
    std::optional<Result<std::string>> reply;
    app().on_page_message(identity::kAppDocumentUrl, test::request_message("choose_background_image"),
                        [&](Result<std::string> r) { reply.emplace(test::decode_answer(r)); });
    fake.dialog.close(answer);
    ASSERT_TRUE(fake.dispatcher.settle([&] { return reply.has_value(); }));
    // Must be an ASSERT: the next check picks value or error by ok(), so both sides have to agree
    // first.
    ASSERT_EQ(reply->ok(), expected.ok());
    EXPECT_EQ(reply->ok() ? reply->value() : reply->error(),
              expected.ok() ? expected.value() : expected.error());
  }
  // None of the three outcomes may touch the background that was stored before.
  EXPECT_EQ(test::read_text(data() / "custom-background.png"), "kept");
}

// A run that ended between a choice's copy and the removal of the old copy,
// or in the middle of the copy: the page asks what is on disk, the newest
// copy wins, and neither the older copy nor the dead writer's temporary stays.
TEST_F(Commands, GetBackgroundImageSettlesOnTheNewestStoredCopy) {
  EXPECT_EQ(ok("get_background_image"), "null");
  const auto now = fs::file_time_type::clock::now();
  test::write_text(data() / "custom-background.png", "the old picture");
  // Set back five minutes so that the two files differ clearly in age; written one right after the
  // other, they might get the same timestamp.
  fs::last_write_time(data() / "custom-background.png", now - std::chrono::minutes(5));
  test::write_text(data() / "custom-background.jpg", "the new picture");
  // A temporary of a writer that is gone (a pid above the kernel's limit).
  const fs::path cut_short = data() / temporary_name("custom-background.gif", "k1ll3d00", 4194305);
  test::write_text(cut_short, "half a picture");
  // Parsed before it is compared, so the order of members does not matter here. Unlike the
  // chooser's reply, this one has no "name".
  const auto answer = nlohmann::json::parse(ok("get_background_image"));
  const std::string jpg = (data() / "custom-background.jpg").string();
  EXPECT_EQ(answer, (nlohmann::json{{"path", jpg}, {"url", local_file_url(jpg)}}));
  // Asking for the image is itself what cleans up; no other command runs between writing the files
  // and this check.
  EXPECT_FALSE(fs::exists(data() / "custom-background.png"));
  EXPECT_FALSE(fs::exists(cut_short));
  EXPECT_EQ(test::read_text(data() / "custom-background.jpg"), "the new picture");
}

TEST_F(Commands, ClearReportsTheFirstFailedDeletion) {
  // A folder in place of the stored picture makes the deletion fail on the real file system,
  // without any fake.
  fs::create_directory(data() / "custom-background.png");
  EXPECT_EQ(err("clear_background_image"), test::os_text(test::kErrDeleteFolder));
}

}  // namespace
}  // namespace tkw

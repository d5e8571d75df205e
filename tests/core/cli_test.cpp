/*
 * Checks how a command line is read and answered, in two layers. The lower tests give parse() and
 * wants_settings() bare argument lists, without the program's name. The upper ones go through
 * answer(), which runs answer_command_line() on a whole argv with string streams for stdout and
 * stderr, and gathers the status and both texts. An empty status means the program should carry on
 * starting, while a number means the command line has been dealt with.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "identity.h"

namespace tkw::cli {
namespace {

using Args = std::vector<std::string_view>;

TEST(CommandLine, ParsesEachArgumentExactly) {
  struct Case {
    Args args;
    // Which optional switches the build under test takes, so one table can cover several kinds of
    // build.
    Accepted accepted;
    Action action;
    // The argument to blame, exactly as typed; empty in the rows that are not usage errors.
    std::string offending;
  };
  const Accepted release{};
  const Accepted automation{.automation = true};
  const Accepted settings{.automation = false, .settings = true};
  const Case cases[] = {
      {{}, release, Action::kRun, ""},
      {{"--from-autostart"}, release, Action::kRun, ""},
      // Not options: left alone, as are all arguments after "--".
      {{"picture.png", "-"}, release, Action::kRun, ""},
      {{"--", "--bogus", "--help"}, release, Action::kRun, ""},
      {{"--help"}, release, Action::kHelp, ""},
      {{"-h"}, release, Action::kHelp, ""},
      {{"--from-autostart", "--version"}, release, Action::kVersion, ""},
      {{"--version", "--help"}, release, Action::kVersion, ""},
      {{"--help", "--version"}, release, Action::kHelp, ""},
      // Exact, case-sensitive matches only.
      {{"--From-Autostart"}, release, Action::kUsageError, "--From-Autostart"},
      {{"--from-autostart=1"}, release, Action::kUsageError, "--from-autostart=1"},
      {{"-from-autostart"}, release, Action::kUsageError, "-from-autostart"},
      {{"--help=all"}, release, Action::kUsageError, "--help=all"},
      {{"-V"}, release, Action::kUsageError, "-V"},
      {{"-hv"}, release, Action::kUsageError, "-hv"},
      // A mistake is reported even next to --help, and the first one is named.
      {{"--help", "--bogus", "--worse"}, release, Action::kUsageError, "--bogus"},
      {{"--bogus", "--", "--help"}, release, Action::kUsageError, "--bogus"},
      // Only the WebDriver test build takes --automation.
      {{"--automation"}, release, Action::kUsageError, "--automation"},
      {{"--automation", "--from-autostart"}, automation, Action::kRun, ""},
      // Only a build that can show its settings on request takes --settings.
      {{"--settings"}, release, Action::kUsageError, "--settings"},
      {{"--settings", "--from-autostart"}, settings, Action::kRun, ""},
      {{"--settings=1"}, settings, Action::kUsageError, "--settings=1"},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = parse(c.args, c.accepted);
    std::string shown;
    // Joins the row's arguments so that a failed check tells which row it came from.
    for (auto a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(parsed.action, c.action) << shown;
    EXPECT_EQ(parsed.offending, c.offending) << shown;
  }
}

TEST(CommandLine, SettingsAreWantedBeforeTheEndOfOptionsOnly) {
  EXPECT_TRUE(wants_settings({"--from-autostart", "--settings"}));
  // After "--" the same text is an ordinary argument, so it must not count as a request.
  EXPECT_FALSE(wants_settings({"--", "--settings"}));
  EXPECT_FALSE(wants_settings({"--Settings", "settings"}));
}

struct Answer {
  // No value when the program should go on starting.
  std::optional<int> status;
  std::string out;
  std::string err;
};

// The vector's size becomes argc and no null pointer is added at the end, so the code under test
// has to stop at argc.
Answer answer(std::vector<const char*> argv, Accepted accepted = {}) {
  std::ostringstream out, err;
  Answer a;
  a.status = answer_command_line(static_cast<int>(argv.size()), argv.data(), accepted, out, err);
  a.out = out.str();
  a.err = err.str();
  return a;
}

TEST(CommandLine, VersionPrintsNameAndVersionOnStdout) {
  const Answer a = answer({"tockwell", "--version"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, std::string("Tockwell ") + identity::kVersion + "\n");
  EXPECT_EQ(a.err, "");
  // Without this, an empty version would pass the check above, with "Tockwell " and a newline on
  // both sides.
  EXPECT_STRNE(identity::kVersion, "");
}

TEST(CommandLine, HelpListsEveryOptionTheBuildTakes) {
  const Answer release = answer({"tockwell", "--help"});
  EXPECT_EQ(release.status, 0);
  EXPECT_EQ(release.err, "");
  EXPECT_TRUE(release.out.starts_with("Usage: tockwell ")) << release.out;
  // The comma in "-h," matters: a bare "-h" would already be found inside "--help".
  for (const char* option : {"--from-autostart", "--help", "-h,", "--version"}) {
    EXPECT_NE(release.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(release.out.find("--automation"), std::string::npos);

  const Answer test_build = answer({"tockwell", "-h"}, {.automation = true});
  EXPECT_NE(test_build.out.find("--automation"), std::string::npos);
}

TEST(CommandLine, UnknownOptionGivesUsageOnStderrAndStatusTwo) {
  const Answer a = answer({"tockwell", "--bogus"});
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(a.out, "");
  // The full text is compared, so this also shows that a default build names neither --automation
  // nor --settings in its usage line.
  EXPECT_EQ(a.err,
            "tockwell: unknown option '--bogus'\n"
            "Usage: tockwell [--from-autostart] [--help] [--version]\n");
}

TEST(CommandLine, ControlBytesOfABadOptionAreEscaped) {
  // ESC, BEL and DEL must come out as visible \x escapes, or the message could drive the user's
  // terminal. The last two bytes are a UTF-8 "é" and must pass through unchanged.
  const Answer a = answer({"tockwell", "--\x1b]0;owned\x07\x7f-\xc3\xa9"});
  EXPECT_EQ(a.status, 2);
  // Looks at the first line only; the usage text follows it.
  EXPECT_EQ(a.err.substr(0, a.err.find('\n')),
            "tockwell: unknown option '--\\x1b]0;owned\\x07\\x7f-\xc3\xa9'");
}

TEST(CommandLine, OrdinaryStartsAreLeftToTheProgram) {
  EXPECT_EQ(answer({"tockwell"}).status, std::nullopt);
  EXPECT_EQ(answer({"tockwell", "--from-autostart"}).status, std::nullopt);
  EXPECT_EQ(answer({"tockwell", "--automation"}, {.automation = true}).status, std::nullopt);
  // An empty list gives an argc of 0, without even a program name, and must still count as an
  // ordinary start.
  EXPECT_EQ(answer({}).status, std::nullopt);
}

TEST(CommandLine, AFailedWriteIsNotReportedAsSuccess) {
  std::ostringstream out, err;
  // With badbit set beforehand, each write to the stream fails, as on a closed or full stdout. The
  // status must then be 1 and not 0.
  out.setstate(std::ios::badbit);
  const char* argv[] = {"tockwell", "--version"};
  EXPECT_EQ(answer_command_line(2, argv, {}, out, err), 1);
}

}  // namespace
}  // namespace tkw::cli

// The command line, read before anything touches the display, so that
// --help, --version and a mistyped option answer on a machine without one.
// Pure apart from answer_command_line's writes; any thread.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tkw::cli {

enum class Action { kRun, kHelp, kVersion, kUsageError };

struct CommandLine {
  Action action = Action::kRun;
  // For kUsageError: the argument that was not understood, as given.
  std::string offending;
};

// What this build of the program accepts besides its standard options. The
// WebDriver test build also takes "--automation".
struct Accepted {
  bool automation = false;
  // "--settings": show the settings panel (Windows; the screen saver's
  // settings start the program with it).
  bool settings = false;
};

inline constexpr std::string_view kSettingsOption = "--settings";

// True when `args` holds "--settings" before any "--".
bool wants_settings(const std::vector<std::string_view>& args);

// `args` without the program path. Options are matched exactly; anything
// that does not start with '-' (and everything after "--") is left alone.
// A usage error wins over --help and --version, whatever the order.
CommandLine parse(const std::vector<std::string_view>& args, Accepted accepted);

// An argument as it may be shown: printable ASCII and UTF-8 sequences pass;
// C0 controls and DEL are shown as \xNN so that it cannot drive the terminal.
std::string escaped(std::string_view text);

std::string help_text(Accepted accepted);
std::string version_text();
// Two lines for stderr: what was wrong, then the usage line. Control bytes
// of the offending argument are shown escaped, never sent to the terminal.
std::string usage_error_text(std::string_view offending, Accepted accepted);

inline constexpr int kUsageExitCode = 2;

// Parses argv and answers --help, --version and usage errors on `out` and
// `err`. Returns the exit status when the program should end now, nullopt
// when it should start.
std::optional<int> answer_command_line(int argc, const char* const* argv, Accepted accepted,
                                       std::ostream& out, std::ostream& err);

}  // namespace tkw::cli

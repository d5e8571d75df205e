/*
 * Turns the command line into either a printed answer with an exit code or no value, which tells
 * the caller to carry on and run. The arguments are reduced to a single action, and that action
 * selects the text and the stream it goes to. The set of accepted optional switches is passed to
 * the parser and the text builders alike, so that help and usage lines offer just the switches
 * that parsing lets through.
 */
#include "cli.h"

#include <cstdio>

#include "identity.h"

namespace tkw::cli {

namespace {

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kShortHelpOption = "-h";
constexpr std::string_view kVersionOption = "--version";
constexpr std::string_view kAutomationOption = "--automation";
constexpr std::string_view kEndOfOptions = "--";
constexpr char kProgram[] = "tockwell";

std::string usage_line(Accepted accepted) {
  std::string line = std::string("Usage: ") + kProgram + " [" + identity::kFromAutostartArg + "]";
  if (accepted.automation) line += " [" + std::string(kAutomationOption) + "]";
  if (accepted.settings) line += " [" + std::string(kSettingsOption) + "]";
  line += " [--help] [--version]\n";
  return line;
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and pass for a control
    // byte. As unsigned it is 195 and goes through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // Four characters and the terminating NUL: byte 0x1b is shown as \x1b.
      char buffer[5];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      shown += buffer;
    } else {
      shown += c;
    }
  }
  return shown;
}

// The first of help and version wins, so "--version --help" prints the version. An unknown option
// overrides both: "--help --bogus" is a usage error. Whatever follows "--" is not examined.
CommandLine parse(const std::vector<std::string_view>& args, Accepted accepted) {
  CommandLine result;
  for (const std::string_view arg : args) {
    if (arg == kEndOfOptions) break;
    if (arg.size() < 2 || arg.front() != '-') continue;  // not an option: "x", "-"
    if (arg == identity::kFromAutostartArg) continue;
    // A switch that is not accepted falls through to the last branch and is reported as unknown.
    if (accepted.automation && arg == kAutomationOption) continue;
    if (accepted.settings && arg == kSettingsOption) continue;
    if (arg == kHelpOption || arg == kShortHelpOption) {
      if (result.action == Action::kRun) result.action = Action::kHelp;
    } else if (arg == kVersionOption) {
      if (result.action == Action::kRun) result.action = Action::kVersion;
    } else {
      return {Action::kUsageError, std::string(arg)};
    }
  }
  return result;
}

std::string help_text(Accepted accepted) {
  // Descriptions start after 24 characters, and continuation lines are indented by the same 24
  // spaces; a new option has to keep to that column.
  std::string text = usage_line(accepted);
  text += std::string(identity::kDisplayName) + ": a fullscreen flip clock for the desktop.\n\n";
  text += "Options:\n";
  text += "      --from-autostart  start as the start-at-login entry does: show the\n";
  text += "                        window without taking the keyboard focus\n";
  if (accepted.automation) {
    text += "      --automation      test build only: let WebKitWebDriver drive the window\n";
  }
  if (accepted.settings) {
    text += "      --settings        show the settings panel (in the running instance\n";
    text += "                        when there is one)\n";
  }
  text += "  -h, --help            print this help and exit\n";
  text += "      --version         print the name and version and exit\n";
  return text;
}

// Scans independently of parse: it neither checks whether the switch is accepted nor stops at
// unknown options, but it does honour "--".
bool wants_settings(const std::vector<std::string_view>& args) {
  for (const std::string_view arg : args) {
    if (arg == kEndOfOptions) return false;
    if (arg == kSettingsOption) return true;
  }
  return false;
}

std::string version_text() {
  return std::string(identity::kDisplayName) + " " + identity::kVersion + "\n";
}

std::string usage_error_text(std::string_view offending, Accepted accepted) {
  // The argument is escaped so that control bytes in it are shown as text and don't act on the
  // terminal.
  return std::string(kProgram) + ": unknown option '" + escaped(offending) + "'\n" + usage_line(accepted);
}

std::optional<int> answer_command_line(int argc, const char* const* argv, Accepted accepted,
                                       std::ostream& out, std::ostream& err) {
  std::vector<std::string_view> args;
  // Starts at 1 to leave out the program path, which would otherwise be parsed as an argument.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) args.emplace_back(argv[i]);
  }
  const CommandLine command_line = parse(args, accepted);
  switch (command_line.action) {
    case Action::kRun:
      return std::nullopt;
    case Action::kHelp:
      out << help_text(accepted) << std::flush;
      // The flush comes first so that a failed write, such as to a full disk, already shows in the
      // stream's state and turns the exit code into 1.
      return out ? 0 : 1;
    case Action::kVersion:
      out << version_text() << std::flush;
      return out ? 0 : 1;
    case Action::kUsageError:
      err << usage_error_text(command_line.offending, accepted) << std::flush;
      return kUsageExitCode;
  }
  // The four actions above all return, so only a value outside them gets here, and it is treated
  // as a normal run.
  return std::nullopt;
}

}  // namespace tkw::cli

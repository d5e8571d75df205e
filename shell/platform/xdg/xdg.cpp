/*
 * Finds the user's data and config folders from the environment and writes or removes a desktop
 * entry that starts the program at login. The entry's path is worked out once, in the constructor;
 * a failure there is kept and returned by both enabling and disabling. The entry text is built
 * anew on each enable, its command line being quoted argument by argument and then escaped as a
 * whole.
 */
#include "xdg.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "files.h"
#include "identity.h"

namespace tkw::xdg {
namespace {

namespace fs = std::filesystem;

// XDG base directories are ignored when empty or relative.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// A relative value counts as unset: with XDG_DATA_HOME=data and HOME=/home/u, the result is
// /home/u/.local/share. The folder need not exist.
Result<fs::path> base_dir(const char* xdg_var, const char* home_relative) {
  if (auto dir = absolute_env(xdg_var)) return *dir;
  if (auto home = absolute_env("HOME")) return *home / home_relative;
  return fail(std::string("no usable home folder: $HOME is unset or not absolute, and $") +
              xdg_var + " is unset or not absolute");
}

// Characters that make the Exec rules require quoting.
bool needs_quotes(std::string_view arg) {
  // Without quotes an empty argument would leave only a space and be lost.
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// Quoting rules first (backslash before ", `, $, \), then the string-value
// escapes (\\, \n, \t, \r), which a reader undoes first. "%" is a field code
// introducer and is doubled.
std::string exec_arg(std::string_view arg) {
  std::string quoted;
  const bool quote = needs_quotes(arg);
  if (quote) quoted += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    // Doubled with or without quotes: 50% becomes 50%%.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  return quoted;
}

// Works in a single pass, so the backslashes it adds are not escaped again.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<fs::path> XdgKnownFolders::roaming_app_data() {
  return base_dir("XDG_DATA_HOME", ".local/share");
}

Result<fs::path> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
  // The program is always quoted, whatever it holds.
  std::string line = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') line += '\\';
    if (c == '%') line += '%';
    line += c;
  }
  line += '"';
  for (const std::string& arg : args) line += " " + exec_arg(arg);
  // Must come last and cover the whole line, since the backslashes added by quoting need escaping
  // too: /opt/a$b is first quoted as "/opt/a\$b", then becomes "/opt/a\\$b".
  return escape_string_value(line);
}

AutostartEntry::AutostartEntry(std::optional<fs::path> config_dir, std::string app_name,
                               fs::path executable, std::vector<std::string> args)
    : path_(fail("")),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)),
      args_(std::move(args)) {
  // A given config_dir is used as it is, without the absolute-path check; the environment is read
  // only when there is none.
  Result<fs::path> base = config_dir ? Result<fs::path>(*config_dir) : config_home();
  path_ = base ? Result<fs::path>(base.value() / "autostart" / (app_name_ + ".desktop"))
               : Result<fs::path>(fail(base.error()));
}

// The Exec value arrives already escaped; escaping it here again would double its backslashes.
std::string AutostartEntry::entry_text() const {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         escape_string_value(app_name_) +
         "\n"
         "Exec=" +
         desktop_exec_line(executable_.string(), args_) +
         "\n"
         "Icon=" +
         std::string(identity::kIdentifier) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// The pointer refers to this object's own member, so it must not outlive the entry; null means no
// config folder was found.
const fs::path* AutostartEntry::entry_path() const { return path_ ? &path_.value() : nullptr; }

Status AutostartEntry::enable() {
  if (!path_) return fail(path_.error());
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(path_.value().parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return write_file_atomic(path_.value(), entry_text());
}

Status AutostartEntry::disable() {
  if (!path_) return fail(path_.error());
  return remove_file(path_.value());
}

}  // namespace tkw::xdg

// Linux facilities that need no toolkit: the XDG data folder and the XDG
// autostart entry. Plain files and environment variables only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace tkw::xdg {

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share. Read at each
// call. Any thread.
class XdgKnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> roaming_app_data() override;
};

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config.
Result<std::filesystem::path> config_home();

// Exec= value of a desktop entry: the program quoted, then the arguments,
// escaped for both the Exec quoting rules and the string-value rules.
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);

// Start at sign-in as `<config>/autostart/<app_name>.desktop`. Any thread,
// one call at a time.
class AutostartEntry final : public AutostartRegistrar {
 public:
  // `config_dir`: nullopt to use config_home() (resolved here, once).
  AutostartEntry(std::optional<std::filesystem::path> config_dir, std::string app_name,
                 std::filesystem::path executable, std::vector<std::string> args);

  Status enable() override;
  Status disable() override;

  // The entry's full text as enable() writes it.
  std::string entry_text() const;
  // Null when no configuration folder could be found.
  const std::filesystem::path* entry_path() const;

 private:
  Result<std::filesystem::path> path_;
  std::string app_name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

}  // namespace tkw::xdg

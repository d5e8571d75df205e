// The three system preferences and their file "preferences.json" in the
// application-data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"
#include "result.h"

namespace tkw {

struct AppState;

struct Preferences {
  bool minimizeToTray = false;
  bool startAtLogin = false;
  bool openFullscreen = false;
  bool operator==(const Preferences&) const = default;
};

inline constexpr char kPreferencesFile[] = "preferences.json";
inline constexpr char kInvalidPreferenceText[] = "Invalid application preference.";

// Strict reader: nullopt for anything that is not a valid record (see the
// .cpp for the rules). Never takes part of a record.
std::optional<Preferences> parse_preferences(std::string_view text);

// The file's exact form: pretty, two-space indent, LF, no final line break.
std::string format_preferences(const Preferences& prefs);

// Compact JSON as returned to the page.
std::string preferences_json(const Preferences& prefs);

// Reads `dataDir`/preferences.json; the default record when it is missing,
// unreadable or invalid. Never writes.
Preferences load_preferences(const std::filesystem::path& data_dir);

// Sets one preference by its JSON name, rewrites the file under the lock,
// then applies the side effect (start-at-login registration, tray icon
// visibility) outside it. Returns the record as it stood after the change.
// When the file cannot be written nothing changes: not the record in memory,
// not the registration, not the tray icon. UI thread.
Result<Preferences> update_preference(AppState& state, Platform& platform, const std::string& key,
                                      bool value);

}  // namespace tkw

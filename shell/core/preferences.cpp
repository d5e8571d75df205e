#include "preferences.h"

#include <array>
#include <utility>

#include "app_state.h"
#include "files.h"
#include "identity.h"
#include "json_read.h"

namespace tkw {
namespace {

// Member order of the file and of every result.
constexpr std::array<std::pair<const char*, bool Preferences::*>, 3> kMembers{{
    {identity::kPreferenceKeys[0], &Preferences::minimizeToTray},
    {identity::kPreferenceKeys[1], &Preferences::startAtLogin},
    {identity::kPreferenceKeys[2], &Preferences::openFullscreen},
}};

const char* word(bool b) { return b ? "true" : "false"; }

}  // namespace

std::optional<Preferences> parse_preferences(std::string_view text) {
  const auto doc = parse_json_object(text);
  if (!doc) return std::nullopt;
  Preferences prefs;
  for (const auto& [name, member] : kMembers) {
    const auto it = doc->find(name);
    if (it == doc->end() || !it->is_boolean()) return std::nullopt;
    prefs.*member = it->get<bool>();
  }
  return prefs;
}

std::string format_preferences(const Preferences& prefs) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    out += "  \"";
    out += kMembers[i].first;
    out += "\": ";
    out += word(prefs.*kMembers[i].second);
    out += i + 1 < kMembers.size() ? ",\n" : "\n";
  }
  return out + "}";
}

std::string preferences_json(const Preferences& prefs) {
  std::string out = "{";
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (i > 0) out += ",";
    out += "\"";
    out += kMembers[i].first;
    out += "\":";
    out += word(prefs.*kMembers[i].second);
  }
  return out + "}";
}

Preferences load_preferences(const std::filesystem::path& data_dir) {
  const auto text = read_file(data_dir / kPreferencesFile, kStoreFileLimit);
  if (!text) return {};
  return parse_preferences(text.value()).value_or(Preferences{});
}

Result<Preferences> update_preference(AppState& state, Platform& platform, const std::string& key,
                                      bool value) {
  Preferences after;
  {
    auto lock = state.preferences.lock();
    if (!lock) return fail(lock.error());
    auto& prefs = *lock.value();
    bool Preferences::*member = nullptr;
    for (const auto& [name, m] : kMembers) {
      if (key == name) member = m;
    }
    if (member == nullptr) return fail(kInvalidPreferenceText);
    // The record in memory changes only once the file holds the change: a
    // failed write (a full disk) leaves memory, tray and registration as they
    // were, so the page's restored switch tells the truth and a later write
    // cannot carry the refused value to disk.
    Preferences changed = prefs;
    changed.*member = value;
    if (Status written =
            write_file_atomic(state.dataDir / kPreferencesFile, format_preferences(changed));
        !written) {
      return fail(written.error());
    }
    prefs = changed;
    after = prefs;
  }

  if (key == "startAtLogin") {
    Status s = value ? platform.autostart->enable() : platform.autostart->disable();
    if (!s) return fail(s.error());
  } else if (key == "minimizeToTray") {
    if (platform.tray->exists()) {
      if (Status s = platform.tray->set_visible(value); !s) return fail(s.error());
    }
  }
  return after;
}

}  // namespace tkw

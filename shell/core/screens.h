// Which monitor fullscreen goes to: the choice, its file "screens.json" in
// the application-data folder, and the rule that puts the fullscreen window
// on the chosen monitor, or on the current one while the chosen one is not
// connected, and back when it is again.
//
// The file holds the settings of the panel's Screens group. Its reader takes
// the members it knows and ignores others, so a file written by a later
// version with more rows still loads here.
//
// Threading: UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "result.h"

namespace tkw {

struct ScreenSettings {
  // A monitor's id (display_id below), or empty for "the current display":
  // fullscreen then stays where the window is, as it always did.
  std::string display;
  // The chosen monitor's label when it was chosen, to name it while it is
  // not connected.
  std::string displayLabel;
  // Minutes without input before the clock shows itself as a screen saver:
  // one of kScreenSaverMinutes, 0 for never.
  int screenSaverMinutes = 0;
  // While it shows, the other monitors are black.
  bool blankOtherDisplays = true;
  bool operator==(const ScreenSettings&) const = default;
};

inline constexpr int kScreenSaverMinutes[] = {0, 1, 5, 10, 15, 30};
bool is_screen_saver_minutes(std::int64_t minutes);

inline constexpr char kScreensFile[] = "screens.json";
// Longer ids or labels are not ours: the record is refused.
inline constexpr std::size_t kMaxDisplayText = 512;
inline constexpr char kUnknownDisplayText[] = "Unknown display.";
inline constexpr char kBadScreenSaverMinutesText[] =
    "The screen saver starts after 1, 5, 10, 15 or 30 minutes, or never.";
inline constexpr char kNoScreenSaverText[] = "This system cannot run the clock as a screen saver.";

// nullopt when the text is not a JSON object, or a member it knows has the
// wrong type or is too long. Missing members take their defaults.
std::optional<ScreenSettings> parse_screen_settings(std::string_view text);
// The file's exact form: pretty, two-space indent, LF, no final line break.
std::string format_screen_settings(const ScreenSettings& settings);
// The stored record, or the default when missing, unreadable or invalid.
ScreenSettings load_screen_settings(const std::filesystem::path& data_dir);

// A connected monitor as the page lists it.
struct Display {
  // Its name and size ("DUMMY1 1024x768"), with " #2", " #3" for the second
  // and later of identical monitors in the system's order: stable across
  // runs and reconnections, unlike the system's index.
  std::string id;
  std::string label;  // "DELL U2720Q — 3840 × 2160"
  MonitorInfo monitor;
};
std::vector<Display> describe_monitors(const std::vector<MonitorInfo>& monitors);

class Screens {
 public:
  explicit Screens(ScreenSettings settings) : settings_(std::move(settings)) {}

  const ScreenSettings& settings() const { return settings_; }

  // The choice and the connected monitors, compact JSON for the page:
  // {"display":id,"displays":[{"id","label","connected"}...],
  //  "screenSaverMinutes":n,"blankOtherDisplays":b,"screenSaverUnavailable":text},
  // the chosen monitor listed last with connected false while it is absent;
  // the text says why the screen saver cannot start here, empty when it can.
  std::string displays_json(const Platform& platform) const;

  // Fullscreen on the chosen monitor, or where the window is when the choice
  // is the current display or the chosen monitor is absent; off as asked.
  Status set_fullscreen(const Platform& platform, bool on);

  // Stores a new choice (an id of a connected monitor, the stored choice, or
  // empty) and moves a fullscreen window to it. The file is written first:
  // when that fails nothing changes.
  Status choose(const Platform& platform, const std::filesystem::path& data_dir,
                const std::string& id);

  // Stores the screen saver's two settings (minutes as above).
  Status set_screen_saver(const std::filesystem::path& data_dir, int minutes, bool blank_others);

  // The monitor the screen saver and fullscreen fill now: the chosen one
  // while connected, else the one the window is on.
  std::optional<MonitorInfo> target_monitor(const Platform& platform) const;

  // Monitors came or went: a fullscreen window returns to the chosen monitor
  // when it is back, or fills the one it is on when the chosen one left.
  void on_monitors_changed(const Platform& platform);

 private:
  // Puts the fullscreen window on its monitor by the rule above.
  void replace(Window& window);

  ScreenSettings settings_;
};

}  // namespace tkw

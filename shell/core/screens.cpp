/*
 * Keeps the choice of fullscreen monitor and the screen saver's settings, and applies the choice
 * to the main window. Monitors are matched by a text id made from name and size: a lookup asks the
 * window which monitors are connected at that moment, builds their ids and compares them with the
 * stored one. A change goes to the file first and only then into settings_, which the later calls
 * read. While the stored monitor is absent, placement falls back to the monitor the window is on,
 * and the stored choice stays for its return.
 */
#include "screens.h"

#include <algorithm>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "files.h"
#include "json_read.h"
#include "tray.h"

namespace tkw {
namespace {

std::string size_text(PhysicalSize size, const char* times) {
  return std::to_string(size.width) + times + std::to_string(size.height);
}

// The window fills `monitor` when it is on it and, where the system tells
// positions at all, covers exactly its area.
bool fills(Window& window, const MonitorInfo& monitor) {
  const auto current = window.current_monitor();
  // An unknown current monitor counts as not filled, so replace() sets fullscreen again rather
  // than leave the window in doubt.
  if (!current || !(current.value() == monitor)) return false;
  const auto pos = window.outer_position();
  const auto size = window.inner_size();
  // Without a position or a size only the monitor can be compared, and being on it is enough;
  // otherwise replace() would set fullscreen again each time it runs.
  if (!pos || !size) return true;
  return pos.value() == monitor.position && size.value() == monitor.size;
}

}  // namespace

std::optional<ScreenSettings> parse_screen_settings(std::string_view text) {
  const auto doc = parse_json_object(text);
  if (!doc) return std::nullopt;
  ScreenSettings settings;
  // Pointers to members let one loop apply the same checks to both texts. The limit counts bytes,
  // not characters: 512 pass, 513 refuse the whole record.
  for (auto [name, member] : {std::pair{"display", &ScreenSettings::display},
                              std::pair{"displayLabel", &ScreenSettings::displayLabel}}) {
    const auto it = doc->find(name);
    if (it == doc->end()) continue;
    if (!it->is_string()) return std::nullopt;
    const auto& value = it->get_ref<const std::string&>();
    if (value.size() > kMaxDisplayText) return std::nullopt;
    settings.*member = value;
  }
  // A label without a choice means nothing.
  if (settings.display.empty()) settings.displayLabel.clear();
  if (const auto it = doc->find("screenSaverMinutes"); it != doc->end()) {
    // The type is tested first, so 5.0, a float to the parser, is refused. The value is compared
    // in 64 bits before it is narrowed: 4294967301 would become 5 as a 32-bit int and pass.
    if (!it->is_number_integer() || !is_screen_saver_minutes(it->get<std::int64_t>())) {
      return std::nullopt;
    }
    settings.screenSaverMinutes = it->get<int>();
  }
  if (const auto it = doc->find("blankOtherDisplays"); it != doc->end()) {
    if (!it->is_boolean()) return std::nullopt;
    settings.blankOtherDisplays = it->get<bool>();
  }
  return settings;
}

bool is_screen_saver_minutes(std::int64_t minutes) {
  return std::find(std::begin(kScreenSaverMinutes), std::end(kScreenSaverMinutes), minutes) !=
         std::end(kScreenSaverMinutes);
}

std::string format_screen_settings(const ScreenSettings& settings) {
  // ordered_json writes members in the order they are added here; the plain json type would sort
  // them by name.
  nlohmann::ordered_json j;
  j["display"] = settings.display;
  j["displayLabel"] = settings.displayLabel;
  j["screenSaverMinutes"] = settings.screenSaverMinutes;
  j["blankOtherDisplays"] = settings.blankOtherDisplays;
  return j.dump(2);
}

ScreenSettings load_screen_settings(const std::filesystem::path& data_dir) {
  const auto text = read_file(data_dir / kScreensFile, kStoreFileLimit);
  if (!text) return {};
  // One invalid member costs the whole record: every setting then takes its default, not just the
  // bad one.
  return parse_screen_settings(text.value()).value_or(ScreenSettings{});
}

std::vector<Display> describe_monitors(const std::vector<MonitorInfo>& monitors) {
  std::vector<Display> out;
  std::map<std::string, int> seen;
  for (const MonitorInfo& m : monitors) {
    const std::string name = m.name.empty() ? "Display" : m.name;
    std::string id = name + " " + size_text(m.size, "x");
    std::string label = name + " \u2014 " + size_text(m.size, " \u00d7 ");
    // Counts by the id before any suffix, so identical monitors share one counter. Two monitors
    // "A" of 800x600 give "A 800x600" and "A 800x600 #2", with "(2)" ending the second label; an
    // "A" of 1024x768 starts again at 1.
    const int n = ++seen[id];
    if (n > 1) {
      id += " #" + std::to_string(n);
      label += " (" + std::to_string(n) + ")";
    }
    out.push_back({std::move(id), std::move(label), m});
  }
  return out;
}

namespace {

// Reads the monitors anew on each call. No window and a failed query both give an empty list,
// which callers treat like a chosen monitor that is not connected.
std::vector<Display> connected(const Platform& platform) {
  Window* window = main_window(platform);
  if (window == nullptr) return {};
  auto monitors = window->monitors();
  if (!monitors) return {};
  return describe_monitors(monitors.value());
}

// The result points into `displays`, so the list must outlive it; callers keep theirs in a local
// variable and copy what they return.
const Display* find(const std::vector<Display>& displays, const std::string& id) {
  for (const Display& d : displays) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

}  // namespace

std::string Screens::displays_json(const Platform& platform) const {
  const auto displays = connected(platform);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Display& d : displays) {
    list.push_back({{"id", d.id}, {"label", d.label}, {"connected", true}});
  }
  if (!settings_.display.empty() && find(displays, settings_.display) == nullptr) {
    const std::string& label =
        settings_.displayLabel.empty() ? settings_.display : settings_.displayLabel;
    list.push_back({{"id", settings_.display}, {"label", label}, {"connected", false}});
  }
  nlohmann::ordered_json j;
  j["display"] = settings_.display;
  j["displays"] = std::move(list);
  j["screenSaverMinutes"] = settings_.screenSaverMinutes;
  j["blankOtherDisplays"] = settings_.blankOtherDisplays;
  // Both facilities are tested before idle is dereferenced, so a platform that lacks either gets
  // the fixed text.
  j["screenSaverUnavailable"] = platform.idle == nullptr || platform.saver == nullptr
                                    ? std::string(kNoScreenSaverText)
                                    : platform.idle->unavailable_reason();
  // Monitor names come from the system and may not be valid UTF-8. The replace handler puts U+FFFD
  // for bad bytes, where the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status Screens::set_fullscreen(const Platform& platform, bool on) {
  Window* window = main_window(platform);
  if (window == nullptr) return fail("The main window does not exist.");
  // Only switching on needs a monitor. Switching off, and switching on with the chosen monitor
  // absent, take the plain call at the end.
  if (on && !settings_.display.empty()) {
    const auto displays = connected(platform);
    if (const Display* chosen = find(displays, settings_.display)) {
      return window->set_fullscreen_on(chosen->monitor);
    }
  }
  return window->set_fullscreen(on);
}

Status Screens::choose(const Platform& platform, const std::filesystem::path& data_dir,
                       const std::string& id) {
  ScreenSettings next;
  if (!id.empty()) {
    const auto displays = connected(platform);
    if (const Display* d = find(displays, id)) {
      next = {d->id, d->label};
    } else if (id == settings_.display) {
      // The page lists an absent chosen monitor too, so its id can come back. Here next equals
      // settings_, and the comparison below ends the call with success and no write.
      next = settings_;  // still absent: kept as it was
    } else {
      return fail(kUnknownDisplayText);
    }
  }
  if (next == settings_) return {};
  if (Status s = write_file_atomic(data_dir / kScreensFile, format_screen_settings(next)); !s) {
    return s;
  }
  settings_ = std::move(next);
  Window* window = main_window(platform);
  // A failed fullscreen query counts as not fullscreen, so the window is left alone. The choice is
  // stored by now, and the outcome of the move does not change the returned status.
  if (window != nullptr && window->is_fullscreen().value_or(false)) replace(*window);
  return {};
}

Status Screens::set_screen_saver(const std::filesystem::path& data_dir, int minutes,
                                 bool blank_others) {
  if (!is_screen_saver_minutes(minutes)) return fail(kBadScreenSaverMinutesText);
  // Starts from a copy, so the monitor choice is written back unchanged with the two new values,
  // and settings_ keeps its old content if the write fails.
  ScreenSettings next = settings_;
  next.screenSaverMinutes = minutes;
  next.blankOtherDisplays = blank_others;
  if (next == settings_) return {};
  if (Status s = write_file_atomic(data_dir / kScreensFile, format_screen_settings(next)); !s) {
    return s;
  }
  settings_ = std::move(next);
  return {};
}

std::optional<MonitorInfo> Screens::target_monitor(const Platform& platform) const {
  Window* window = main_window(platform);
  if (window == nullptr) return std::nullopt;
  if (!settings_.display.empty()) {
    const auto displays = connected(platform);
    if (const Display* chosen = find(displays, settings_.display)) return chosen->monitor;
  }
  auto current = window->current_monitor();
  if (!current) return std::nullopt;
  return current.value();
}

void Screens::on_monitors_changed(const Platform& platform) {
  Window* window = main_window(platform);
  // With no chosen monitor there is nothing to return to, so monitor changes do not move the
  // window.
  if (window == nullptr || settings_.display.empty()) return;
  if (!window->is_fullscreen().value_or(false)) return;
  replace(*window);
}

void Screens::replace(Window& window) {
  auto monitors = window.monitors();
  if (!monitors) return;
  const auto displays = describe_monitors(monitors.value());
  std::optional<MonitorInfo> target;
  // An id always contains a size, so an empty choice matches no monitor and falls through to the
  // current one.
  if (const Display* chosen = find(displays, settings_.display)) {
    target = chosen->monitor;
  } else if (auto current = window.current_monitor()) {
    // The current display, or the chosen monitor is gone. Where it took the
    // window along (the area it filled is no monitor's now) the window fills
    // the one it is on.
    target = current.value();
  }
  // The check keeps a window that is already in place from being set fullscreen again. With no
  // target found the window stays as it is.
  if (target && !fills(window, *target)) (void)window.set_fullscreen_on(*target);
}

}  // namespace tkw

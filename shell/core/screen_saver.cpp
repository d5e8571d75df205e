/*
 * Shows the main window fullscreen when the desktop reports idle time, and undoes that on input.
 * Configuring arms the idle watch with callbacks into enter and leave; enter records the window's
 * state and leave plays it back. The stored snapshot doubles as the showing flag, so it is set
 * before the window is touched and cleared before it is restored. Keep-awake stays suspended for
 * exactly that span.
 */
#include "screen_saver.h"

#include <cstdlib>
#include <functional>

#include "identity.h"
#include "tray.h"

namespace tkw {

// The idle and input callbacks capture this object, so it ends the showing and the watch before
// its members go; the referenced screens and keep-awake objects must still be alive here.
ScreenSaver::~ScreenSaver() { stop(); }

void ScreenSaver::configure(const Platform& platform) {
  platform_ = platform;
  leave();
  const int minutes = screens_.settings().screenSaverMinutes;
  if (platform_.idle == nullptr || platform_.saver == nullptr || minutes == 0) {
    if (watching_ && platform_.idle != nullptr) platform_.idle->stop();
    watching_ = false;
    return;
  }
  // Over black monitors every input reaches the program's own windows and
  // ends the screen saver there, a small pointer movement not: nobody waits
  // for the desktop's word of input, and a watch that would poll for it need
  // not. With the other monitors in use, input there is seen only by the
  // desktop.
  std::function<void()> on_active;
  if (!screens_.settings().blankOtherDisplays) on_active = [this] { leave(); };
  // The wait scales with the platform's minute: at 60000 ms, a setting of 5 gives 300000 ms. A
  // failed start leaves the watch marked as off, so nothing tries to stop it later.
  const Status s =
      platform_.idle->start(platform_.idle_minute * minutes, [this] { enter(); }, on_active);
  watching_ = s.ok();
}

void ScreenSaver::enter() {
  Window* window = main_window(platform_);
  if (active() || window == nullptr || platform_.saver == nullptr) return;
  Window& w = *window;
  Snapshot was;
  was.visible = w.is_visible().value_or(false);
  was.minimized = w.is_minimized().value_or(false);
  was.maximized = w.is_maximized().value_or(false);
  was.fullscreen = w.is_fullscreen().value_or(false);
  if (auto size = w.inner_size()) was.size = size.value();
  if (auto position = w.outer_position()) was.position = position.value();
  // Only the fullscreen branch of restore needs a monitor; other windows go back by size and
  // position.
  if (was.fullscreen) {
    if (auto monitor = w.current_monitor()) was.monitor = monitor.value();
  }
  snapshot_ = was;

  keep_awake_.set_suspended(platform_, true);
  (void)w.show();
  if (was.minimized) (void)w.unminimize();
  (void)screens_.set_fullscreen(platform_, true);
  (void)w.focus();
  cover_others(w);
  (void)w.emit(identity::kScreenSaverEvent, "true");
  (void)platform_.saver->hold_input([this] { leave(); });
}

void ScreenSaver::cover_others(Window& w) {
  if (!screens_.settings().blankOtherDisplays) return;
  const std::optional<MonitorInfo> target = screens_.target_monitor(platform_);
  std::vector<MonitorInfo> others;
  for (const MonitorInfo& m : w.monitors().value_or(std::vector<MonitorInfo>{})) {
    if (!target || !(m == *target)) others.push_back(m);
  }
  (void)platform_.saver->cover(others);
}

void ScreenSaver::on_monitors_changed() {
  Window* window = main_window(platform_);
  if (active() && window != nullptr) cover_others(*window);
}

void ScreenSaver::leave() {
  if (!active()) return;
  // Copied out first because the reset destroys it; once reset, a nested call to leave returns at
  // once.
  const Snapshot was = *snapshot_;
  snapshot_.reset();
  if (platform_.saver != nullptr) {
    platform_.saver->release_input();
    platform_.saver->uncover();
  }
  if (Window* window = main_window(platform_)) {
    (void)window->emit(identity::kScreenSaverEvent, "false");
    restore(*window, was);
  }
  keep_awake_.set_suspended(platform_, false);
}

void ScreenSaver::restore(Window& w, const Snapshot& was) {
  if (was.fullscreen) {
    if (was.monitor) (void)w.set_fullscreen_on(*was.monitor);
  } else {
    (void)w.set_fullscreen(false);
    if (was.maximized) {
      (void)w.maximize();
    } else {
      if (was.size) (void)w.set_size(*was.size);
      if (was.position) (void)w.set_position(*was.position);
    }
  }
  if (was.minimized) (void)w.minimize();
  if (!was.visible) (void)w.hide();
}

void ScreenSaver::stop() {
  leave();
  // The flag makes a second call harmless, as when the destructor follows an explicit stop.
  if (watching_ && platform_.idle != nullptr) platform_.idle->stop();
  watching_ = false;
}

std::chrono::milliseconds test_idle_minute(const char* text) {
  constexpr std::chrono::milliseconds kMinute{60000};
  if (text == nullptr) return kMinute;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  // "250" gives 250 ms, while "250ms", "99" and an empty text give the full minute. Overflowing
  // numbers come back from strtol as the extreme long values and fail the range check.
  if (end == text || *end != '\0' || ms < 100 || ms > 60000) return kMinute;
  return std::chrono::milliseconds(ms);
}

}  // namespace tkw

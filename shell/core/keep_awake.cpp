/*
 * Weighs the switch, the suspension, the ending and the window's state into one wish, then brings
 * the held request in line with it. Each setter stores its flag and runs update, so a change takes
 * effect at once.
 */
#include "keep_awake.h"

#include "tray.h"

namespace tkw {

bool KeepAwake::wanted(const Platform& platform) const {
  if (!enabled() || stopped_ || suspended_ || platform.screen == nullptr) return false;
  Window* window = main_window(platform);
  if (window == nullptr) return false;
  // A failed query never keeps the screen on.
  return window->is_fullscreen().value_or(false) && window->is_visible().value_or(false) &&
         !window->is_minimized().value_or(true);
}

void KeepAwake::update(const Platform& platform) {
  const bool want = wanted(platform);
  if (!want) {
    refused_ = false;
    if (held_) {
      held_ = false;
      // No null check is needed as long as callers pass the same platform: held_ turns true only
      // after inhibit succeeded on this screen.
      platform.screen->release();
    }
    return;
  }
  if (held_ || refused_) return;
  if (platform.screen->inhibit(kKeepAwakeReason)) {
    held_ = true;
  } else {
    refused_ = true;
  }
}

void KeepAwake::set_enabled(const Platform& platform, bool enabled) {
  told_ = true;
  enabled_ = enabled;
  update(platform);
}

void KeepAwake::set_suspended(const Platform& platform, bool suspended) {
  suspended_ = suspended;
  update(platform);
}

void KeepAwake::stop(const Platform& platform) {
  stopped_ = true;
  update(platform);
}

}  // namespace tkw

/*
 * Hides, shows and closes the main window on behalf of the tray. Handlers look the window up
 * through one helper that gives null once it no longer exists, so a late click or menu choice does
 * nothing to it. Hiding has two stages, an event to the page and a delayed hide, while showing
 * takes effect at once.
 */
#include "tray.h"

#include "app_state.h"

namespace tkw {

Window* main_window(const Platform& platform) {
  return platform.window != nullptr && platform.window->exists() ? platform.window : nullptr;
}

void hide_to_tray(Platform& platform) {
  Window* window = main_window(platform);
  if (window == nullptr) return;
  (void)window->emit(kTrayHideStartEvent, "null");
  // The window outlives the event loop, so the delayed step may hold it.
  platform.dispatcher->post_after(kTrayHideDelay, [window] {
    // The window may have gone during the delay, so it is tested again before use.
    if (!window->exists()) return;
    (void)window->hide();
    (void)window->emit(kTrayHideResetEvent, "null");
  });
}

void show_main_window(Platform& platform) {
  Window* window = main_window(platform);
  if (window == nullptr) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
  (void)window->emit(kTrayHideResetEvent, "null");
}

void hide_or_minimize(Platform& platform) {
  if (main_window(platform) == nullptr) return;
  if (platform.tray->host_available()) {
    hide_to_tray(platform);
  } else {
    (void)platform.window->minimize();
  }
}

void on_tray_click(Platform& platform) {
  Window* window = main_window(platform);
  if (window == nullptr) return;
  // A failed query counts as false: unknown visibility leads to showing the window, the outcome
  // that keeps it reachable.
  const bool visible = window->is_visible().value_or(false);
  const bool minimized = window->is_minimized().value_or(false);
  // Both are asked because a minimised window may still count as visible.
  if (visible && !minimized) {
    hide_or_minimize(platform);
  } else {
    show_main_window(platform);
  }
}

void quit_program(Platform& platform, AppState* state) {
  // The flag is set and the geometry saved before the exit request, while the window still exists.
  // Without state or window the exit is still requested.
  if (state != nullptr) state->isQuitting.store(true);
  if (Window* window = main_window(platform); window != nullptr && state != nullptr) {
    state->windowState.save_now(*window);
  }
  platform.dispatcher->request_exit(0);
}

void on_tray_menu(Platform& platform, AppState* state, const std::string& item_id) {
  if (item_id == kTrayOpenItem) {
    show_main_window(platform);
  } else if (item_id == kTrayExitItem) {
    quit_program(platform, state);
  }
}

}  // namespace tkw

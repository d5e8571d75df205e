// The shell's one managed state record, built by set-up and shared with every
// handler until the process ends.
#pragma once

#include <atomic>
#include <filesystem>

#include "guarded.h"
#include "keep_awake.h"
#include "page_watch.h"
#include "preferences.h"
#include "screen_saver.h"
#include "screens.h"
#include "window_state.h"
#include "workers.h"

namespace tkw {

struct AppState {
  AppState(std::filesystem::path data_dir, Preferences prefs, ScreenSettings screen_settings = {})
      : dataDir(std::move(data_dir)),
        preferences(prefs),
        screens(std::move(screen_settings)),
        windowState(dataDir / kWindowStateFile) {}

  const std::filesystem::path dataDir;  // absolute; never changes
  Guarded<Preferences> preferences;
  std::atomic<bool> isQuitting{false};  // set by the tray's Exit, never reset
  KeepAwake keepAwake;                  // UI thread only
  Screens screens;                      // UI thread only
  ScreenSaver screenSaver{screens, keepAwake};  // UI thread only
  PageWatch pageWatch;                  // UI thread only
  WindowStateSaver windowState;         // loads the file when made; UI thread
  Workers workers;                      // last: joined before the rest goes
};

}  // namespace tkw

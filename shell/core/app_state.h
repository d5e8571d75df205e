// The shell's one managed state record, built by set-up and shared with every
// handler until the process ends.
#pragma once

#include <atomic>
#include <filesystem>

#include "guarded.h"
#include "keep_awake.h"
#include "preferences.h"

namespace tkw {

struct AppState {
  AppState(std::filesystem::path data_dir, Preferences prefs)
      : dataDir(std::move(data_dir)), preferences(prefs) {}

  const std::filesystem::path dataDir;  // absolute; never changes
  Guarded<Preferences> preferences;
  std::atomic<bool> isQuitting{false};  // set by the tray's Exit, never reset
  KeepAwake keepAwake;                  // UI thread only
};

}  // namespace tkw

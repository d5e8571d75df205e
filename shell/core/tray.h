// Hide-to-tray and the tray icon's handlers. UI thread.
#pragma once

#include <chrono>
#include <string>

#include "app_state.h"
#include "identity.h"
#include "platform.h"

namespace tkw {

inline constexpr char kTrayOpenItem[] = "open";
inline constexpr char kTrayExitItem[] = "exit";
inline constexpr const char* kTrayHideStartEvent = identity::kTrayHideStartEvent;
inline constexpr const char* kTrayHideResetEvent = identity::kTrayHideResetEvent;
// Equals the page's fade-out.
inline constexpr std::chrono::milliseconds kTrayHideDelay{identity::kTrayHideDelayMs};

// The main window while it exists; null otherwise.
Window* main_window(const Platform& platform);

// Emits the start event now; hides the window and emits the reset event
// kTrayHideDelay later. Never cancelled: a show in between is followed by
// the pending hide.
void hide_to_tray(Platform& platform);

// Unminimise, show, focus, emit the reset event; nothing without a window.
void show_main_window(Platform& platform);

// hide_to_tray while a tray host shows the icon; otherwise the window is
// minimised, since a hidden window could not be brought back.
void hide_or_minimize(Platform& platform);

// Primary click: hide a shown window, bring back a hidden or minimised one.
void on_tray_click(Platform& platform);

// Sets isQuitting, saves the geometry and asks the loop to end with 0: the
// tray's Exit, and another program (the installer) asking this one to end.
// `state` may be null before set-up.
void quit_program(Platform& platform, AppState* state);

// "open" shows the window; "exit" is quit_program.
void on_tray_menu(Platform& platform, AppState* state, const std::string& item_id);

}  // namespace tkw

// The clock as the desktop's screen saver: after the chosen minutes without
// input the main window shows itself fullscreen on the chosen display, from
// wherever it was, with the other monitors black; the first input puts it
// back exactly as it was and goes nowhere else.
//
// Threading: UI thread.
#pragma once

#include <chrono>
#include <optional>

#include "keep_awake.h"
#include "platform.h"
#include "screens.h"

namespace tkw {

class ScreenSaver {
 public:
  ScreenSaver(Screens& screens, KeepAwake& keep_awake)
      : screens_(screens), keep_awake_(keep_awake) {}
  ~ScreenSaver();
  ScreenSaver(const ScreenSaver&) = delete;
  ScreenSaver& operator=(const ScreenSaver&) = delete;

  // Watches idle time by the screens settings, or stops watching when they
  // say never or the platform cannot. A screen saver showing ends first.
  void configure(const Platform& platform);

  bool active() const { return snapshot_.has_value(); }

  // Shows the clock as the screen saver; nothing when it shows already or
  // there is no window.
  void enter();
  // Puts the window back as it was before enter(); nothing when not showing.
  void leave();

  // Monitors came or went while it shows: the black ones follow.
  void on_monitors_changed();

  // The program is ending: the window goes back, and idle time is no
  // longer watched.
  void stop();

 private:
  struct Snapshot {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    std::optional<PhysicalSize> size;
    std::optional<PhysicalPosition> position;
    std::optional<MonitorInfo> monitor;  // the fullscreen window's
  };

  void restore(Window& window, const Snapshot& was);
  void cover_others(Window& window);

  Screens& screens_;
  KeepAwake& keep_awake_;
  Platform platform_;
  bool watching_ = false;
  std::optional<Snapshot> snapshot_;
};

// A minute of idle time as a test build counts it: `text` (the test
// build's TOCKWELL_TEST_MINUTE_MS) in milliseconds, 100 to 60000; none, or
// anything else, is a real minute.
std::chrono::milliseconds test_idle_minute(const char* text);

}  // namespace tkw

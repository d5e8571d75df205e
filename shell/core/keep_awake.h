// Keeps the screen awake while the clock fills it: the main window is
// fullscreen, shown and not minimised, and the page's switch is on. The
// decision lives here; the platform's ScreenInhibitor only carries it out.
//
// Threading: UI thread.
#pragma once

#include "platform.h"

namespace tkw {

inline constexpr char kKeepAwakeReason[] = "Showing the clock in fullscreen";

class KeepAwake {
 public:
  // The page's switch, which lives in the page's settings. Nothing is held
  // before the page has told it: a switch stored off never holds the screen,
  // not even for the moment between start-up and the page's first word.
  void set_enabled(const Platform& platform, bool enabled);
  bool enabled() const { return told_ && enabled_; }

  // Looks at the window again and asks for or lets go of the screen.
  void update(const Platform& platform);

  // While the clock is a screen saver the screen is never held: the
  // system's own blanking and lock keep their schedule.
  void set_suspended(const Platform& platform, bool suspended);

  // The program is ending: let go, and never ask again.
  void stop(const Platform& platform);

  bool held() const { return held_; }

 private:
  bool wanted(const Platform& platform) const;

  bool told_ = false;
  bool enabled_ = false;
  bool stopped_ = false;
  bool suspended_ = false;
  bool held_ = false;
  // An inhibit that failed is not asked again until the window leaves the
  // state that wanted it: window events may come many times a second.
  bool refused_ = false;
};

}  // namespace tkw

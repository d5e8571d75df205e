// The screen saver's share of the desktop on GTK: black undecorated windows
// filling the other monitors, and an event filter in front of GTK's own that
// keeps input from the program's windows while the clock is a screen saver.
// On X11 it also takes the keyboard and pointer for itself, as screen savers
// do, so that input meant for other programs ends it too. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "platform.h"

namespace tkw::gtk {

class GtkSaverSurface final : public SaverSurface {
 public:
  // `main` is the window whose keyboard and pointer the grab goes to;
  // `find` gives the GDK monitor of a monitor the core names (null when it
  // is not connected).
  GtkSaverSurface(GtkWindow* main, std::function<GdkMonitor*(const MonitorInfo&)> find);
  ~GtkSaverSurface() override;
  GtkSaverSurface(const GtkSaverSurface&) = delete;
  GtkSaverSurface& operator=(const GtkSaverSurface&) = delete;

  Status cover(const std::vector<MonitorInfo>& monitors) override;
  void uncover() override;
  Status hold_input(std::function<void()> on_input) override;
  void release_input() override;

 private:
  static void on_event(GdkEvent* event, gpointer self);
  static void on_main_painted(GdkFrameClock*, gpointer self);
  static gboolean on_cover_timeout(gpointer self);
  // Puts the black windows on the monitors cover() was given.
  void build_covers();
  void cancel_pending_cover();
  static gboolean on_grab_retry(gpointer self);
  // True when `event` ends the hold: a key or button press, a touch, or the
  // pointer more than a few pixels from where it was first seen.
  bool ends_hold(const GdkEvent* event);
  void try_grab();
  void end_hold();

  GtkWindow* main_;
  std::function<GdkMonitor*(const MonitorInfo&)> find_;
  std::vector<GtkWidget*> covers_;
  // Monitors waiting for the main window's next frame before they are
  // covered.
  std::vector<MonitorInfo> pending_;
  GdkFrameClock* clock_ = nullptr;
  gulong paint_handler_ = 0;
  guint cover_source_ = 0;
  std::function<void()> on_input_;
  bool holding_ = false;
  bool ended_ = false;
  bool grabbed_ = false;
  bool have_origin_ = false;
  double origin_x_ = 0;
  double origin_y_ = 0;
  guint grab_source_ = 0;
  int grab_tries_ = 0;
  guint report_source_ = 0;
};

}  // namespace tkw::gtk

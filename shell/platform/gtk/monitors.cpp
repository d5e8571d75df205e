// The monitors: their work areas for the core's placement rule, their list
// and its changes for the display choice, fullscreen on one of them.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
// Xlib's "#define Status int" would hide tkw::Status.
#undef Status

#include <algorithm>
#include <string>

#include "main_window.h"

namespace tkw::gtk {

Result<std::vector<WorkArea>> MainWindow::monitor_work_areas_impl() {
  if (closed_) return fail("The window has been closed.");
  GdkDisplay* display = gtk_widget_get_display(window_);
  const int count = gdk_display_get_n_monitors(display);
  if (count <= 0) return fail("No monitor is known.");
  // Physical pixels like every other geometry: logical x the window's scale.
  const int s = scale();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  std::vector<WorkArea> areas;
  const auto add = [&](GdkMonitor* monitor) {
    GdkRectangle r = {};
    gdk_monitor_get_workarea(monitor, &r);
    if (r.width <= 0 || r.height <= 0) return;
    areas.push_back({r.x * s, r.y * s, static_cast<std::uint32_t>(r.width) * s,
                     static_cast<std::uint32_t>(r.height) * s});
  };
  if (primary != nullptr) add(primary);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != nullptr && monitor != primary) add(monitor);
  }
  if (areas.empty()) return fail("No monitor is known.");
  return areas;
}

namespace {

// The system's name for a monitor: its model (on X11 the RandR output, the
// connector), else its maker.
std::string monitor_name(GdkMonitor* monitor) {
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr && *model != '\0') {
    return model;
  }
  if (const char* maker = gdk_monitor_get_manufacturer(monitor); maker != nullptr) return maker;
  return {};
}

}  // namespace

MonitorInfo MainWindow::describe(GdkMonitor* monitor) const {
  GdkRectangle r = {};
  gdk_monitor_get_geometry(monitor, &r);
  // Places in the window's pixels, as the window's own position; the size in
  // the monitor's, as the window's size while it fills that monitor.
  const int s = scale();
  const int ms = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return {monitor_name(monitor),
          {r.x * s, r.y * s},
          {static_cast<std::uint32_t>(std::max(0, r.width)) * ms,
           static_cast<std::uint32_t>(std::max(0, r.height)) * ms}};
}

Result<std::vector<MonitorInfo>> MainWindow::monitors_impl() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  const int count = gdk_display_get_n_monitors(display);
  std::vector<MonitorInfo> out;
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(describe(monitor));
  }
  return out;
}

Result<MonitorInfo> MainWindow::current_monitor_impl() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr) return fail("The window is not on any monitor yet.");
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk_window);
  if (monitor == nullptr) return fail("The window is not on any monitor.");
  return describe(monitor);
}

GdkMonitor* MainWindow::monitor_for(const MonitorInfo& target) const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != nullptr && describe(monitor) == target) return monitor;
  }
  return nullptr;
}

Status MainWindow::set_fullscreen_on_impl(const MonitorInfo& target) {
  GdkDisplay* display = gtk_widget_get_display(window_);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr || !(describe(monitor) == target)) continue;
    GtkWindow* window = GTK_WINDOW(window_);
    // On X11 GTK moves the window onto the monitor and asks for fullscreen
    // where it is; a window manager keeps a fullscreen window where it is,
    // so it leaves fullscreen for the move first.
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window) &&
        (live_state() & GDK_WINDOW_STATE_FULLSCREEN)) {
      gtk_window_unfullscreen(window);
    }
    if (!gtk_widget_get_mapped(window_)) {
      // Before the first map only a position the program asked for itself
      // holds against the window manager's placement.
      GdkRectangle r = {};
      gdk_monitor_get_geometry(monitor, &r);
      gtk_window_move(window, r.x, r.y);
    }
    gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(window_), i);
    pending_fullscreen_ = true;
    if (hidden_) {
      hidden_->state = static_cast<GdkWindowState>(hidden_->state | GDK_WINDOW_STATE_FULLSCREEN);
    }
    return {};
  }
  return fail("That monitor is not connected.");
}

void MainWindow::on_monitors_changed(gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->monitors_source_ != 0) return;
  // Once GDK has settled the whole change: an output going can come as a
  // removal and a new geometry of another, and on Wayland a new monitor is
  // added before its name and geometry arrive.
  self->monitors_source_ = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer me) -> gboolean {
        auto* window = static_cast<MainWindow*>(me);
        window->monitors_source_ = 0;
        if (window->events_ != nullptr && !window->closed_) window->events_->on_monitors_changed();
        return G_SOURCE_REMOVE;
      },
      self, nullptr);
}

void MainWindow::on_monitor_added(GdkDisplay*, GdkMonitor* monitor, gpointer data) {
  g_signal_connect_swapped(monitor, "notify", G_CALLBACK(on_monitors_changed), data);
  on_monitors_changed(data);
}

void MainWindow::watch_monitors() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    g_signal_connect_swapped(gdk_display_get_monitor(display, i), "notify",
                             G_CALLBACK(on_monitors_changed), this);
  }
  g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitor_added), this);
  g_signal_connect_swapped(display, "monitor-removed", G_CALLBACK(on_monitors_changed), this);
}

void MainWindow::unwatch_monitors() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display, i), this);
  }
  g_signal_handlers_disconnect_by_data(display, this);
}

}  // namespace tkw::gtk

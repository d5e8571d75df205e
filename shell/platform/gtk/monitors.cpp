// The monitors' work areas, for the core's placement rule.
#include <gtk/gtk.h>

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

}  // namespace tkw::gtk

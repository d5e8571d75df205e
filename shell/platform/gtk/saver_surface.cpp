#include "saver_surface.h"

#include <gdk/gdkx.h>
// Xlib's "#define Status int" would hide tkw::Status.
#undef Status

#include <cmath>
#include <utility>

namespace tkw::gtk {

namespace {

// Further than this from where the pointer was first seen, in logical
// pixels, is a movement; less is a desk being touched.
constexpr double kMoveSlack = 8.0;
// The window may not be on screen yet when the hold starts; a grab needs it
// there.
constexpr guint kGrabRetryMs = 100;
constexpr int kGrabTries = 50;
// A main window that draws no frame still gets the other monitors covered
// after this long.
constexpr guint kCoverWaitMs = 2000;

// TRUE stops the default draw handler, so nothing is painted over the black.
gboolean draw_black(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// GTK's own realize handler runs before this one, so the GdkWindow is there to take the cursor; it
// keeps its own reference, hence the unref.
void hide_pointer(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return;
  GdkCursor* blank = gdk_cursor_new_for_display(gdk_window_get_display(window), GDK_BLANK_CURSOR);
  gdk_window_set_cursor(window, blank);
  g_object_unref(blank);
}

}  // namespace

GtkSaverSurface::GtkSaverSurface(GtkWindow* main,
                                 std::function<GdkMonitor*(const MonitorInfo&)> find)
    : main_(main), find_(std::move(find)) {}

// A grab still held is undone through main_, so that window must still exist here.
GtkSaverSurface::~GtkSaverSurface() {
  release_input();
  uncover();
}

Status GtkSaverSurface::cover(const std::vector<MonitorInfo>& monitors) {
  // Covers already up (the monitors changed while the clock is a screen
  // saver) are replaced at once: the main window is on screen by then.
  const bool covering = !covers_.empty();
  uncover();
  pending_ = monitors;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_));
  GdkFrameClock* clock = window != nullptr ? gdk_window_get_frame_clock(window) : nullptr;
  if (covering || clock == nullptr) {
    build_covers();
    return {};
  }
  // The covers come after the main window's next frame. Sway gives a
  // fullscreen window that appears after a cover on another output took the
  // focus that output's size, not its own, and the main window, shown just
  // now, takes longer to draw than a black window.
  clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  paint_handler_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(on_main_painted), this);
  cover_source_ = g_timeout_add(kCoverWaitMs, on_cover_timeout, this);
  return {};
}

void GtkSaverSurface::on_main_painted(GdkFrameClock*, gpointer data) {
  auto* self = static_cast<GtkSaverSurface*>(data);
  self->cancel_pending_cover();
  // After GDK has handed the frame to the compositor, which it does in this
  // same phase.
  self->cover_source_ = g_idle_add(on_cover_timeout, self);
}

gboolean GtkSaverSurface::on_cover_timeout(gpointer data) {
  auto* self = static_cast<GtkSaverSurface*>(data);
  self->cover_source_ = 0;
  self->build_covers();
  return G_SOURCE_REMOVE;
}

void GtkSaverSurface::cancel_pending_cover() {
  if (paint_handler_ != 0) g_signal_handler_disconnect(clock_, paint_handler_);
  paint_handler_ = 0;
  if (clock_ != nullptr) g_object_unref(clock_);
  clock_ = nullptr;
  if (cover_source_ != 0) g_source_remove(cover_source_);
  cover_source_ = 0;
}

void GtkSaverSurface::build_covers() {
  cancel_pending_cover();
  const std::vector<MonitorInfo> monitors = std::move(pending_);
  pending_.clear();
  for (const MonitorInfo& info : monitors) {
    GdkMonitor* monitor = find_(info);
    if (monitor == nullptr) continue;
    GdkDisplay* display = gdk_monitor_get_display(monitor);
    int index = -1;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == monitor) index = i;
    }
    if (index < 0) continue;
    GtkWidget* cover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(cover);
    gtk_window_set_title(window, "Tockwell screen saver");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_widget_set_app_paintable(cover, TRUE);
    g_signal_connect(cover, "draw", G_CALLBACK(draw_black), nullptr);
    g_signal_connect(cover, "realize", G_CALLBACK(hide_pointer), nullptr);
    GdkRectangle area = {};
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(window, area.x, area.y);
    gtk_window_set_default_size(window, area.width, area.height);
    gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(cover), index);
    gtk_widget_show(cover);
    covers_.push_back(cover);
  }
}

void GtkSaverSurface::uncover() {
  cancel_pending_cover();
  pending_.clear();
  for (GtkWidget* cover : covers_) gtk_widget_destroy(cover);
  covers_.clear();
}

Status GtkSaverSurface::hold_input(std::function<void()> on_input) {
  release_input();
  on_input_ = std::move(on_input);
  holding_ = true;
  ended_ = false;
  have_origin_ = false;
  // The filter goes in before the grab, so input to the program's own windows is held back even
  // while the grab is being retried or never succeeds.
  gdk_event_handler_set(on_event, this, nullptr);
  grab_tries_ = 0;
  try_grab();
  return {};
}

void GtkSaverSurface::release_input() {
  if (!holding_) return;
  holding_ = false;
  on_input_ = nullptr;
  // GTK's own handler again.
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                        nullptr);
  // A source left behind would call into this object after the hold, or after its destruction.
  for (guint* source : {&grab_source_, &report_source_}) {
    if (*source != 0) g_source_remove(*source);
    *source = 0;
  }
  if (grabbed_) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(main_));
    gdk_seat_ungrab(gdk_display_get_default_seat(display));
    grabbed_ = false;
  }
}

void GtkSaverSurface::try_grab() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_));
  // Only the X server lets a program take the whole keyboard and pointer;
  // a Wayland compositor gives the focused fullscreen window its input.
  if (window == nullptr || !GDK_IS_X11_DISPLAY(gdk_window_get_display(window))) {
    if (window == nullptr && ++grab_tries_ < kGrabTries) {
      grab_source_ = g_timeout_add(kGrabRetryMs, on_grab_retry, this);
    }
    return;
  }
  GdkDisplay* display = gdk_window_get_display(window);
  GdkCursor* blank = gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
  const GdkGrabStatus status = gdk_seat_grab(gdk_display_get_default_seat(display), window,
                                             GDK_SEAT_CAPABILITY_ALL, FALSE, blank, nullptr,
                                             nullptr, nullptr);
  g_object_unref(blank);
  // Another program may hold the keyboard or pointer for a moment; the retries share one counter
  // with the wait for the window.
  grabbed_ = status == GDK_GRAB_SUCCESS;
  if (!grabbed_ && ++grab_tries_ < kGrabTries) {
    grab_source_ = g_timeout_add(kGrabRetryMs, on_grab_retry, this);
  }
}

gboolean GtkSaverSurface::on_grab_retry(gpointer data) {
  auto* self = static_cast<GtkSaverSurface*>(data);
  // This source ends on return, so its id is forgotten first; try_grab may store a new one.
  self->grab_source_ = 0;
  if (self->holding_) self->try_grab();
  return G_SOURCE_REMOVE;
}

bool GtkSaverSurface::ends_hold(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
    case GDK_SCROLL:
      return true;
    case GDK_MOTION_NOTIFY: {
      const double x = event->motion.x_root;
      const double y = event->motion.y_root;
      // The first motion only sets the origin, since an event can arrive without the user having
      // moved anything.
      if (!have_origin_) {
        have_origin_ = true;
        origin_x_ = x;
        origin_y_ = y;
        return false;
      }
      // The origin stays fixed, so slow drift adds up. From (100, 100), a move to (106, 105) is
      // 7.8 away and ignored; (106, 106) is 8.5 away and ends the hold.
      return std::hypot(x - origin_x_, y - origin_y_) > kMoveSlack;
    }
    default:
      return false;
  }
}

void GtkSaverSurface::on_event(GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkSaverSurface*>(data);
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
      // Nothing of it reaches a widget: the page never sees the input that
      // ends the screen saver.
      if (self->ends_hold(event)) self->end_hold();
      return;
    default:
      // Exposes, size changes and the like must still reach GTK, or the windows would stop
      // drawing.
      gtk_main_do_event(event);
  }
}

void GtkSaverSurface::end_hold() {
  // ended_ is reset only by hold_input, so further input in the same hold reports nothing.
  if (ended_ || report_source_ != 0) return;
  ended_ = true;
  // Later: the callback puts windows back, which the filter must not be
  // inside of.
  report_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkSaverSurface*>(data);
        self->report_source_ = 0;
        // Call a copy: the callback may call release_input, which clears on_input_ while it would
        // still be running.
        if (auto callback = self->on_input_) callback();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace tkw::gtk

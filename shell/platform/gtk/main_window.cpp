#include "main_window.h"

#include <gdk/gdkx.h>
// Xlib's "#define Status int" would hide tkw::Status.
#undef Status

#include <cmath>
#include <string>
#include <utility>

#include "identity.h"

namespace tkw::gtk {
namespace {

constexpr auto kReportedStates = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);

// Physical <-> logical pixels. Dividing rounds toward negative infinity so a
// window left of the primary screen stays there.
int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

// Whether the window manager has taken the window to another workspace
// (EWMH desktops). The X server reports that as only partly obscured, and
// WebKit does not count the page hidden then.
bool is_on_other_desktop(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return false;
  constexpr guint32 kAllDesktops = 0xFFFFFFFF;
  const guint32 desktop = gdk_x11_window_get_desktop(gdk_window);
  if (desktop == kAllDesktops) return false;
  return desktop != gdk_x11_screen_get_current_desktop(gdk_window_get_screen(gdk_window));
}

}  // namespace

MainWindow::MainWindow(WebContext& context, Dispatcher& dispatcher, Automation* automation)
    : dispatcher_(dispatcher), web_view_(context, automation != nullptr) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, identity::kWindowTitle);
  gtk_window_set_default_size(window, identity::kWindowWidth, identity::kWindowHeight);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  GdkGeometry hints = {};
  hints.min_width = identity::kMinWindowWidth;
  hints.min_height = identity::kMinWindowHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  // Until the page paints, the window itself shows: keep it the page's dark.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule =
      std::string("window { background-color: ") + identity::kWindowBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(window_), web_view_.widget());
  gtk_widget_show(web_view_.widget());

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_map_changed), this);
  g_signal_connect(window_, "unmap", G_CALLBACK(on_map_changed), this);
  // WebKit counts the page hidden when the window is unmapped or iconified,
  // but not when the window manager takes it to another workspace; the X
  // server reports that as a fully obscured window.
  gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(on_visibility_notify), this);

  watch_monitors();

  web_view_.on_terminated([this] {
    if (events_ != nullptr) events_->on_page_ended();
  });

  if (automation != nullptr) {
    automation->attach(context.get(), web_view_.get(), [this] { dispatcher_.request_exit(0); });
  }
}

MainWindow::~MainWindow() {
  if (report_source_ != 0) g_source_remove(report_source_);
  if (monitors_source_ != 0) g_source_remove(monitors_source_);
  g_signal_handlers_disconnect_by_data(window_, this);
  unwatch_monitors();
  gtk_widget_destroy(window_);
  if (icon_ != nullptr) g_object_unref(icon_);
}

void MainWindow::set_handlers(WindowEventHandler* events, PageMessageHandler* messages) {
  events_ = events;
  web_view_.bridge().set_handler(messages);
}

void MainWindow::set_icon(const TrayIconImage& icon) {
  if (icon.rgba == nullptr || icon.width <= 0 || icon.height <= 0) return;
  // The pixels are the program's constant image: no copy, no free.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  if (icon_ != nullptr) g_object_unref(icon_);
  icon_ = pixbuf;
}

// ---- requests -------------------------------------------------------------

Status MainWindow::set_focusable_impl(bool focusable) {
  gtk_window_set_accept_focus(GTK_WINDOW(window_), focusable);
  // Without this the window manager would still focus the window when it
  // is mapped; accept-focus alone only covers later clicks.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), focusable);
  return {};
}

Status MainWindow::set_size_impl(PhysicalSize size) {
  const int s = scale();
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, to_logical(size.width, s)),
                    std::max(1, to_logical(size.height, s)));
  return {};
}

Status MainWindow::set_position_impl(PhysicalPosition pos) {
  const int s = scale();
  // With the default north-west gravity this places the frame's top-left
  // corner, which is what the position means.
  gtk_window_move(GTK_WINDOW(window_), to_logical(pos.x, s), to_logical(pos.y, s));
  if (hidden_) hidden_->position = pos;
  return {};
}

Status MainWindow::set_fullscreen_impl(bool fullscreen) {
  pending_fullscreen_ = fullscreen;
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  if (hidden_) {
    hidden_->state =
        static_cast<GdkWindowState>(fullscreen ? hidden_->state | GDK_WINDOW_STATE_FULLSCREEN
                                               : hidden_->state & ~GDK_WINDOW_STATE_FULLSCREEN);
  }
  return {};
}

Status MainWindow::maximize_impl() {
  gtk_window_maximize(GTK_WINDOW(window_));
  if (hidden_) {
    hidden_->state = static_cast<GdkWindowState>(hidden_->state | GDK_WINDOW_STATE_MAXIMIZED);
  }
  return {};
}

Status MainWindow::minimize_impl() {
  gtk_window_iconify(GTK_WINDOW(window_));
  if (hidden_) {
    hidden_->state = static_cast<GdkWindowState>(hidden_->state | GDK_WINDOW_STATE_ICONIFIED);
  }
  return {};
}

Status MainWindow::unminimize_impl() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  if (hidden_) {
    hidden_->state = static_cast<GdkWindowState>(hidden_->state & ~GDK_WINDOW_STATE_ICONIFIED);
  }
  return {};
}

Status MainWindow::show_impl() {
  GtkWindow* window = GTK_WINDOW(window_);
  if (hidden_) {
    // X11 forgets a withdrawn window's place and the window manager places
    // it anew; GTK re-applies only the states it requested itself. Put the
    // window back the way it was hidden.
    const Snapshot shown = std::move(*hidden_);
    hidden_.reset();
    const int s = scale();
    if (normal_size_) {
      gtk_window_resize(window, std::max(1, to_logical(normal_size_->width, s)),
                        std::max(1, to_logical(normal_size_->height, s)));
    }
    if (normal_position_) {
      gtk_window_move(window, to_logical(normal_position_->x, s),
                      to_logical(normal_position_->y, s));
    }
    if (shown.state & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_maximize(window);
    } else {
      gtk_window_unmaximize(window);
    }
    if (shown.state & GDK_WINDOW_STATE_FULLSCREEN) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
    if (shown.state & GDK_WINDOW_STATE_ICONIFIED) {
      gtk_window_iconify(window);
    } else {
      gtk_window_deiconify(window);
    }
  }
  gtk_widget_show(window_);
  return {};
}

Status MainWindow::hide_impl() {
  if (!gtk_widget_get_visible(window_)) return {};
  hidden_ = Snapshot{live_state(), live_inner_size(), live_outer_position()};
  gtk_widget_hide(window_);
  return {};
}

Status MainWindow::focus_impl() {
  guint32 time = gtk_get_current_event_time();
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // Outside an input event (start-up, a timer) a zero timestamp would let
  // focus-stealing prevention refuse the request; ask the X server instead.
  if (time == GDK_CURRENT_TIME && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    time = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  return {};
}

// ---- queries --------------------------------------------------------------

Result<bool> MainWindow::is_visible_impl() {
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<bool> MainWindow::is_minimized_impl() {
  return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> MainWindow::is_maximized_impl() {
  return (state() & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

Result<bool> MainWindow::is_fullscreen_impl() {
  if (pending_fullscreen_) return *pending_fullscreen_;
  return (state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> MainWindow::is_occluded_impl() {
  return obscured_ && gtk_widget_get_mapped(window_) &&
         (live_state() & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

Result<PhysicalSize> MainWindow::inner_size_impl() {
  return hidden_ ? hidden_->size : live_inner_size();
}

Result<PhysicalPosition> MainWindow::outer_position_impl() {
  return hidden_ ? hidden_->position : live_outer_position();
}

int MainWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

GdkWindowState MainWindow::live_state() const {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  return gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
}

GdkWindowState MainWindow::state() const { return hidden_ ? hidden_->state : live_state(); }

Result<PhysicalSize> MainWindow::live_inner_size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int s = scale();
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width) * s),
                      static_cast<std::uint32_t>(std::max(0, height) * s)};
}

Result<PhysicalPosition> MainWindow::live_outer_position() const {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) {
    // Wayland never tells a client where its window is.
    return fail("The window position is not available on this display server.");
  }
  const int s = scale();
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window != nullptr && gtk_widget_get_mapped(window_)) {
    GdkRectangle frame = {};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return PhysicalPosition{frame.x * s, frame.y * s};
  }
  // Not on screen yet: the position requested for it.
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return PhysicalPosition{x * s, y * s};
}

// ---- events ---------------------------------------------------------------

void MainWindow::schedule_report(bool resized, bool moved) {
  report_resized_ = report_resized_ || resized;
  report_moved_ = report_moved_ || moved;
  if (report_source_ != 0) return;
  // Reported once the queued X events are handled: a window manager may
  // send the new size before the new maximised state, and the handler must
  // see both together.
  report_source_ = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer self) -> gboolean {
        static_cast<MainWindow*>(self)->report();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void MainWindow::report() {
  report_source_ = 0;
  const bool resized = std::exchange(report_resized_, false);
  const bool moved = std::exchange(report_moved_, false);
  if (!gtk_widget_get_visible(window_)) return;
  if ((live_state() & (kReportedStates | GDK_WINDOW_STATE_WITHDRAWN)) == 0) {
    // The restored geometry, put back when a hidden window is shown again.
    if (auto size = live_inner_size()) normal_size_ = size.value();
    if (auto pos = live_outer_position()) normal_position_ = pos.value();
  }
  if (events_ == nullptr) return;
  if (resized) events_->on_resized();
  if (moved) events_->on_moved();
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const Configure now{event->x, event->y, event->width, event->height};
  const bool resized = !self->last_configure_ || self->last_configure_->width != now.width ||
                       self->last_configure_->height != now.height;
  const bool moved = !self->last_configure_ || self->last_configure_->x != now.x ||
                     self->last_configure_->y != now.y;
  self->last_configure_ = now;
  if (resized || moved) self->schedule_report(resized, moved);
  return FALSE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) self->pending_fullscreen_.reset();
  // Withdrawing (hiding) drops the window manager's states; that is no
  // change the handler should hear about.
  if ((event->changed_mask & kReportedStates) &&
      !(event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN)) {
    // The shell reports minimising, maximising and fullscreen as resizes.
    self->schedule_report(true, false);
  }
  return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->closed_) return TRUE;
  if (self->events_ != nullptr &&
      self->events_->on_close_requested() == WindowEventHandler::CloseDecision::Cancel) {
    return TRUE;
  }
  // The close proceeds: the widget itself goes with the loop; from here on
  // it counts as destroyed, and the core ends the program.
  self->closed_ = true;
  gtk_widget_hide(self->window_);
  if (self->events_ != nullptr) self->events_->on_closed();
  return TRUE;
}

void MainWindow::on_map_changed(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // A window mapped again hears anew from the X server.
  self->obscured_ = false;
  if (self->events_ != nullptr) self->events_->on_visibility_changed();
}

gboolean MainWindow::on_visibility_notify(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const bool obscured =
      event->state == GDK_VISIBILITY_FULLY_OBSCURED || is_on_other_desktop(self->window_);
  if (obscured == self->obscured_) return FALSE;
  self->obscured_ = obscured;
  if (self->events_ != nullptr) self->events_->on_visibility_changed();
  return FALSE;
}

}  // namespace tkw::gtk

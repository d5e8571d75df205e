#include "main_window.h"

#include <gdk/gdkx.h>
// Xlib's "#define Status int" would hide tkw::Status.
#undef Status

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "identity.h"

namespace tkw::gtk {

extern const char kBridgeScript[];

namespace {

constexpr char kMessageHandler[] = "tockwell";
constexpr char kNotTheApp[] = "Command refused: the page is not the application.";
constexpr char kDispatchEvent[] =
    "const bridge = window.__tockwellBridge;"
    "if (bridge) bridge.__dispatch(name, payload);";
constexpr auto kReportedStates = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
// A web process that dies sooner than this after the last restart is left
// dead: reloading it again would only spin.
constexpr gint64 kMinRestartIntervalUs = 5 * G_USEC_PER_SEC;

bool is_app_url(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  const std::string_view origin(identity::kAppOrigin);
  return text.substr(0, origin.size()) == origin && text.size() > origin.size() &&
         text[origin.size()] == '/';
}

// Physical <-> logical pixels. Dividing rounds toward negative infinity so a
// window left of the primary screen stays there.
int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

// One page command waiting for the core's answer. The core answers exactly
// once; a reply dropped unanswered still settles the page's promise.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_) webkit_script_message_reply_return_error_message(reply_, "No answer.");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(Result<std::string> result) {
    if (answered_) return;
    answered_ = true;
    if (!result) {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
      return;
    }
    // Sent as text and parsed by the bridge: a JSCValue object would reach
    // the page with its members reordered.
    JSCValue* value = jsc_value_new_string(context_, result.value().c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

Error closed() { return fail("The window has been closed."); }

bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

// The whole JavaScript string as UTF-8, embedded NULs included: a C string
// would end at the first NUL and turn "get_app_info\0junk" into a valid name.
std::string string_bytes(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data != nullptr ? data : "", data != nullptr ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

}  // namespace

MainWindow::MainWindow(WebContext& context, Dispatcher& dispatcher, Automation* automation)
    : context_(context), dispatcher_(dispatcher) {
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::tockwell",
                   G_CALLBACK(on_script_message), this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                   content_, "is-controlled-by-automation", automation != nullptr, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, accelerated compositing runs on llvmpipe: measured under
  // Xvfb at three times the CPU, +140 MiB and a first frame 2.8x later than
  // plain software rendering (bench/footprint), and some set-ups paint nothing.
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  const auto& bg = identity::kWindowBackgroundRgba;
  const GdkRGBA background = {bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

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

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_map_changed), this);
  g_signal_connect(window_, "unmap", G_CALLBACK(on_map_changed), this);

  if (automation != nullptr) {
    automation->attach(context.get(), view_, [this] { dispatcher_.request_exit(0); });
  }
}

MainWindow::~MainWindow() {
  if (report_source_ != 0) g_source_remove(report_source_);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(content_);
  if (icon_ != nullptr) g_object_unref(icon_);
}

void MainWindow::set_handlers(WindowEventHandler* events, CommandHandler* commands) {
  events_ = events;
  commands_ = commands;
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

void MainWindow::load_document() { webkit_web_view_load_uri(view_, identity::kAppDocumentUrl); }

// ---- requests -------------------------------------------------------------

Status MainWindow::set_focusable(bool focusable) {
  if (closed_) return closed();
  gtk_window_set_accept_focus(GTK_WINDOW(window_), focusable);
  // Without this the window manager would still focus the window when it
  // is mapped; accept-focus alone only covers later clicks.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), focusable);
  return {};
}

Status MainWindow::set_size(PhysicalSize size) {
  if (closed_) return closed();
  const int s = scale();
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, to_logical(size.width, s)),
                    std::max(1, to_logical(size.height, s)));
  return {};
}

Status MainWindow::set_position(PhysicalPosition pos) {
  if (closed_) return closed();
  const int s = scale();
  // With the default north-west gravity this places the frame's top-left
  // corner, which is what the position means.
  gtk_window_move(GTK_WINDOW(window_), to_logical(pos.x, s), to_logical(pos.y, s));
  if (hidden_) hidden_->position = pos;
  return {};
}

Status MainWindow::set_fullscreen(bool fullscreen) {
  if (closed_) return closed();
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

Status MainWindow::maximize() {
  if (closed_) return closed();
  gtk_window_maximize(GTK_WINDOW(window_));
  if (hidden_) {
    hidden_->state = static_cast<GdkWindowState>(hidden_->state | GDK_WINDOW_STATE_MAXIMIZED);
  }
  return {};
}

Status MainWindow::minimize() {
  if (closed_) return closed();
  gtk_window_iconify(GTK_WINDOW(window_));
  if (hidden_) {
    hidden_->state = static_cast<GdkWindowState>(hidden_->state | GDK_WINDOW_STATE_ICONIFIED);
  }
  return {};
}

Status MainWindow::unminimize() {
  if (closed_) return closed();
  gtk_window_deiconify(GTK_WINDOW(window_));
  if (hidden_) {
    hidden_->state = static_cast<GdkWindowState>(hidden_->state & ~GDK_WINDOW_STATE_ICONIFIED);
  }
  return {};
}

Status MainWindow::show() {
  if (closed_) return closed();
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

Status MainWindow::hide() {
  if (closed_) return closed();
  if (!gtk_widget_get_visible(window_)) return {};
  hidden_ = Snapshot{live_state(), live_inner_size(), live_outer_position()};
  gtk_widget_hide(window_);
  return {};
}

Status MainWindow::focus() {
  if (closed_) return closed();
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

Result<bool> MainWindow::is_visible() {
  if (closed_) return closed();
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<bool> MainWindow::is_minimized() {
  if (closed_) return closed();
  return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> MainWindow::is_maximized() {
  if (closed_) return closed();
  return (state() & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

Result<bool> MainWindow::is_fullscreen() {
  if (closed_) return closed();
  if (pending_fullscreen_) return *pending_fullscreen_;
  return (state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<PhysicalSize> MainWindow::inner_size() {
  if (closed_) return closed();
  return hidden_ ? hidden_->size : live_inner_size();
}

Result<PhysicalPosition> MainWindow::outer_position() {
  if (closed_) return closed();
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

Status MainWindow::emit(const std::string& event, const std::string& payload_json) {
  if (closed_) return closed();
  if (!page_is_app()) return fail("The page is not the application.");
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    return fail("The event is not valid UTF-8.");
  }
  // Name and payload travel as arguments, never spliced into script text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
  webkit_web_view_call_async_javascript_function(view_, kDispatchEvent, -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  return {};
}

bool MainWindow::page_is_app() const { return is_app_url(webkit_web_view_get_uri(view_)); }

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
  // The close proceeds and the program has no other window: it ends. The
  // widget itself goes with the loop; from here on it counts as destroyed.
  self->closed_ = true;
  gtk_widget_hide(self->window_);
  self->dispatcher_.request_exit(0);
  return TRUE;
}

void MainWindow::on_map_changed(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->events_ != nullptr) self->events_->on_visibility_changed();
}

// ---- bridge ---------------------------------------------------------------

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Checked at every call: only the application's own document may command.
  if (!self->page_is_app()) {
    webkit_script_message_reply_return_error_message(reply, kNotTheApp);
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "Invalid command call.");
    return TRUE;
  }
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  const bool named = jsc_value_is_string(cmd);
  std::string name = named ? string_bytes(cmd) : std::string();
  g_object_unref(cmd);
  if (!named) {
    webkit_script_message_reply_return_error_message(reply, "Invalid command call.");
    return TRUE;
  }
  JSCValue* args = jsc_value_object_get_property(message, "args");
  const bool has_args = jsc_value_is_string(args);
  std::string args_json = has_args ? string_bytes(args) : std::string();
  g_object_unref(args);
  if (!has_args) {
    webkit_script_message_reply_return_error_message(reply, "Invalid command call.");
    return TRUE;
  }
  if (self->commands_ == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "The application is not ready.");
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  self->commands_->invoke(name, args_json, [pending](Result<std::string> result) {
    pending->answer(std::move(result));
  });
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (is_app_url(webkit_uri_request_get_uri(request))) return FALSE;
      // Links to elsewhere go through open_external only.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void MainWindow::on_zoom_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (webkit_web_view_get_zoom_level(self->view_) != 1.0) {
    webkit_web_view_set_zoom_level(self->view_, 1.0);
  }
}

gboolean MainWindow::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  const gint64 now = g_get_monotonic_time();
  if (self->last_restart_us_ == 0 || now - self->last_restart_us_ >= kMinRestartIntervalUs) {
    self->last_restart_us_ = now;
    self->load_document();
  }
  return FALSE;
}

}  // namespace tkw::gtk

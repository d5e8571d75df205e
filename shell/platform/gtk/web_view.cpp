#include "web_view.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "bridge.h"
#include "identity.h"

namespace tkw::gtk {
namespace {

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

}  // namespace

WebView::WebView(WebContext& context, bool automated) {
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                       "user-content-manager", bridge_.content(),
                                       "is-controlled-by-automation", automated, nullptr));
  // The window holds the view from here on; this object keeps its own
  // reference so the view outlives the bridge that points at it.
  g_object_ref_sink(view_);
  bridge_.attach(view_);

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
}

WebView::~WebView() {
  g_signal_handlers_disconnect_by_data(view_, this);
  bridge_.attach(nullptr);
  g_object_unref(view_);
}

void WebView::load_document() { webkit_web_view_load_uri(view_, identity::kAppDocumentUrl); }

void WebView::end_web_process() { webkit_web_view_terminate_web_process(view_); }

std::string WebView::uri() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (target != nullptr && is_app_document(target)) return FALSE;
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

void WebView::on_zoom_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (webkit_web_view_get_zoom_level(self->view_) != 1.0) {
    webkit_web_view_set_zoom_level(self->view_, 1.0);
  }
}

gboolean WebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Ended by end_web_process too (the reason says "by API" then): the page is
  // gone either way, and the core loads it again.
  if (self->on_terminated_) self->on_terminated_();
  return FALSE;
}

}  // namespace tkw::gtk

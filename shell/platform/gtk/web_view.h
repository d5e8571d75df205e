// The main window's WebKitWebView: its settings, the dark background before
// the first paint, the navigation and zoom rules, and the restart of a
// crashed web process. The page bridge rides on it. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "page_bridge.h"
#include "web_context.h"

namespace tkw::gtk {

class WebView {
 public:
  // `automated`: the view is created for a WebDriver session.
  WebView(WebContext& context, bool automated);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* get() const { return view_; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  PageBridge& bridge() { return bridge_; }

  // Navigates to the application document.
  void load_document();
  // The top document's URL as the view reports it now; empty before any.
  std::string uri() const;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_zoom_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer self);

  PageBridge bridge_;  // before view_: the view is created with its content manager
  WebKitWebView* view_ = nullptr;
  gint64 last_restart_us_ = 0;
};

}  // namespace tkw::gtk

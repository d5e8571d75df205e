// The main window's WebKitWebView: its settings, the dark background before
// the first paint, the navigation and zoom rules, and the report of a web
// process that has gone (the core decides when to load the page again). The page bridge rides on it. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <utility>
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

  // Navigates to the application document; in a new web process when the
  // old one has gone.
  void load_document();
  // Ends the web process now, whatever it is doing (a stopped or busy one
  // too); reported through the termination callback like a crash.
  void end_web_process();
  // Runs whenever the web process has gone, for whatever reason.
  void on_terminated(std::function<void()> callback) { on_terminated_ = std::move(callback); }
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
  std::function<void()> on_terminated_;
};

}  // namespace tkw::gtk

// The bridge's WebKit transport: injects the core's bridge script into the
// main frame and carries its messages as requests of the application scheme,
// so the UI process never builds a JavaScript context of its own:
//
//   POST <origin>/.bridge/<key>/call     body: one request text; answered
//                                        with the core's answer message, or
//                                        4xx/5xx with the refusal text
//   POST <origin>/.bridge/<key>/events   held until the core has events;
//                                        answered with a JSON array of them
//
// <key> is random per run and only the injected script knows it, so a frame
// or any other document cannot reach the shell this way. The protocol itself
// (format, checks, rejection texts) is the core's (bridge.h). UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <string>

#include "platform.h"

namespace tkw::gtk {

class PageBridge {
 public:
  PageBridge();
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The content manager to create the web view with.
  WebKitUserContentManager* content() const { return content_; }
  // The view that carries this bridge (null: none any more); before it is
  // set, calls are refused.
  void attach(WebKitWebView* view);
  void set_handler(PageMessageHandler* handler) { handler_ = handler; }

  // Hands one message text to the page's bridge script: at once when the
  // page is waiting for events, else with its next wait.
  Status post(const std::string& message);

  // Answers `request` when its path is the bridge's (the view's bridge, or a
  // refusal); false for any other path of the application scheme.
  static bool serve(WebKitURISchemeRequest* request);

 private:
  void call(WebKitURISchemeRequest* request);
  void wait_for_events(WebKitURISchemeRequest* request);
  void send_events();
  // Answers the open events request with `events` (a JSON array).
  void end_wait(std::string events);
  void forget_document();
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  std::string prefix_;  // <origin>/.bridge/<key>/
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PageMessageHandler* handler_ = nullptr;
  std::deque<std::string> events_;
  WebKitURISchemeRequest* waiting_ = nullptr;  // the page's open events request
};

}  // namespace tkw::gtk

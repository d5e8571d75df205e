// The bridge's WebKit transport: injects the core's bridge script into the
// main frame, hands every script message to the core with the sender's URL,
// and carries the core's answers and events back to the page. The protocol
// itself (format, checks, rejection texts) is the core's (bridge.h).
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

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
  // The view that carries this bridge; before it is set, messages are refused.
  void attach(WebKitWebView* view) { view_ = view; }
  void set_handler(PageMessageHandler* handler) { handler_ = handler; }

  // Hands one message text to the page's bridge script.
  Status post(const std::string& message);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PageMessageHandler* handler_ = nullptr;
};

}  // namespace tkw::gtk

// Test builds (TOCKWELL_AUTOMATION): WebKitWebDriver starts the program with
// "--automation" and WEBKIT_INSPECTOR_SERVER=127.0.0.1:<port>, then drives
// the existing main view through an automation session.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "automation.h"
#include "identity.h"

namespace tkw::gtk {

// A malformed key counts as no key: 31 digits, or 32 with one upper-case "A", give the empty
// string rather than a shortened or case-folded key.
std::string test_bridge_key() {
  const char* key = std::getenv("TOCKWELL_TEST_BRIDGE_KEY");
  if (key == nullptr || std::strlen(key) != 32) return {};
  for (const char* c = key; *c != '\0'; ++c) {
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return {};
  }
  return key;
}

namespace {

// The signal handlers get this object as a plain pointer and are not disconnected, so it must
// outlive the signals of the context, the view and the sessions.
class WebDriverAutomation final : public Automation {
 public:
  ~WebDriverAutomation() override {
    // view_ is still null when attach never ran.
    if (view_ != nullptr) g_object_unref(view_);
  }

  void attach(WebKitWebContext* context, WebKitWebView* view,
              std::function<void()> on_close) override {
    // Our own reference keeps the view valid for on_create_web_view, whatever its other owners do;
    // the destructor drops it.
    view_ = WEBKIT_WEB_VIEW(g_object_ref(view));
    on_close_ = std::move(on_close);
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_started), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  }

 private:
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationBrowserName);
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that do not parse keep their zeros: "1.2" is reported as 1.2.0.
    std::sscanf(identity::kVersion, "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  // The session asks for a browsing context: it gets the one main view.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<WebDriverAutomation*>(self)->view_;
  }

  static void on_view_close(WebKitWebView*, gpointer self) {
    auto* automation = static_cast<WebDriverAutomation*>(self);
    // Calling an empty std::function throws, and an exception must not unwind through GLib's C
    // frames.
    if (automation->on_close_) automation->on_close_();
  }

  WebKitWebView* view_ = nullptr;
  std::function<void()> on_close_;
};

bool has_automation_arg(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // Only the exact word counts: "--automation=1" does not match.
    if (std::strcmp(argv[i], kAutomationArg) == 0) return true;
  }
  return false;
}

}  // namespace

bool automation_built_in() { return true; }

std::unique_ptr<Automation> automation_for_this_run(int argc, const char* const* argv) {
  // Never the plain HTTP inspector, not even in a test build.
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  // The null test comes before the address test because a string_view cannot be built from a null
  // pointer. When all three hold, the variable stays set for WebKit to read; when one fails, it is
  // cleared below.
  if (has_automation_arg(argc, argv) && server != nullptr &&
      is_loopback_inspector_address(server)) {
    return std::make_unique<WebDriverAutomation>();
  }
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  return nullptr;
}

}  // namespace tkw::gtk

// WebDriver support. A remote inspector gives full script access to the page
// and so to every command, so it exists only in a test build configured with
// TOCKWELL_AUTOMATION, and even there only for a run started with
// "--automation" whose WEBKIT_INSPECTOR_SERVER names a loopback address.
// Every other run clears the inspector variables before WebKit reads them.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tkw::gtk {

inline constexpr char kAutomationArg[] = "--automation";
inline constexpr char kAutomationBrowserName[] = "tockwell";

// True in the test build configured with TOCKWELL_AUTOMATION.
bool automation_built_in();

// The page bridge's key a test asks for with TOCKWELL_TEST_BRIDGE_KEY (32
// lower-case hex digits), so that its scripts can send the shell raw
// requests; always empty outside the test build.
std::string test_bridge_key();

// True for "127.0.0.1:<port>" and "[::1]:<port>", port 1..65535.
bool is_loopback_inspector_address(std::string_view address);

// Hands the program's one web view to a WebDriver session. UI thread only.
class Automation {
 public:
  virtual ~Automation() = default;
  // Allows automation on the context and answers new sessions with `view`,
  // which must have been created with is-controlled-by-automation.
  // `on_close` runs when the session closes the view.
  virtual void attach(WebKitWebContext* context, WebKitWebView* view,
                      std::function<void()> on_close) = 0;
};

// Call first in main, before GTK or WebKit start. Returns null, having
// cleared WEBKIT_INSPECTOR_SERVER and WEBKIT_INSPECTOR_HTTP_SERVER, unless
// this run may be automated.
std::unique_ptr<Automation> automation_for_this_run(int argc, const char* const* argv);

}  // namespace tkw::gtk

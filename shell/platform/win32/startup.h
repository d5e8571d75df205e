// The Windows program's start-up up to a live web view, shared by the entry
// and the start-up test program: process settings, the WebView2 loader and
// runtime check, the hidden main window, the web view. Nothing here writes a
// file; a failure is shown to the user in a message box. UI thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dispatcher.h"
#include "main_window.h"
#include "result.h"
#include "runtime_loader.h"
#include "webview_host.h"

namespace tkw::win32 {

// The exit code of a start that failed.
inline constexpr int kStartFailed = 1;

class Startup {
 public:
  // Per-monitor DPI awareness (v2), a safe DLL search path and COM on this
  // thread. Call first, before any window exists.
  static void init_process();

  // Shows the message box for a failed start and returns kStartFailed.
  static int report_failure(const std::string& message);

  explicit Startup(HINSTANCE instance);
  ~Startup();

  // Loads WebView2 from beside the executable and creates the hidden main
  // window. Fails with the text to show the user.
  Status prepare();

  Win32Dispatcher& dispatcher() { return dispatcher_; }
  MainWindow& window() { return *window_; }
  WebViewHost* host() { return host_.get(); }

  // Creates the web view, then runs `ready` on the UI thread; a failed
  // `ready` or a web view that cannot be created is reported and ends the
  // loop with kStartFailed. Returns the loop's exit code.
  int run(WebViewHost::Config config, std::function<Status()> ready);

 private:
  HINSTANCE instance_;
  Win32Dispatcher dispatcher_;
  std::optional<WebView2Runtime> runtime_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebViewHost> host_;
};

}  // namespace tkw::win32

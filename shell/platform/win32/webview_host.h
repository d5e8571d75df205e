// The WebView2 host: creates the web view in the main window and converts
// between WebView2 and the core. Requests are answered by the caller's
// `respond`, page messages go to the core's PageMessageHandler with the
// sender's URL, and the answers go back as web messages; what anything is
// answered with is decided in the core. UI thread.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_window.h"
#include "platform.h"
#include "runtime_loader.h"
#include "schemes.h"

namespace tkw::win32 {

// What a failed WebView2 process leaves behind, and what brings the window
// back. The browser process takes every web view with it: the environment
// and the view are made again, and a browser that dies again soon after
// would only repeat: the host gives up. A page whose renderer ended is loaded
// again, however often, after a pause that grows while it keeps failing. A
// renderer that does not answer may still recover (a busy or resuming
// machine): the runtime reports it every few seconds, and the host waits.
enum class ProcessFailure { BrowserExited, RenderExited, RenderUnresponsive, Other };
enum class Recovery { None, Wait, Reload, Recreate, GiveUp };

inline constexpr ULONGLONG kMinRecoveryIntervalMs = 5000;

// `since_last_ms`: time since the last recovery from the same failure;
// nullopt before the first.
Recovery recovery_for(ProcessFailure failure, std::optional<ULONGLONG> since_last_ms);

// How long to wait before reloading a page whose renderer ended, when it
// has ended `failures` times in a row (1 for the first): at once, then 1 s,
// doubling up to 30 s.
ULONGLONG reload_delay_ms(unsigned failures);

class WebViewHost final : public WindowContent {
 public:
  struct Config {
    std::filesystem::path profile_dir;        // the web view's user data folder
    std::string document_url;                 // what the view loads
    std::vector<std::string> served_origins;  // answered through `respond`
    std::string script;                       // run at document creation, before the page's own
    std::function<SchemeResponse(const std::string& url)> respond;
  };

  WebViewHost(MainWindow& window, Dispatcher& dispatcher, CreateEnvironmentFn create,
              Config config);
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Where page messages go; before it is set they are dropped.
  void set_message_handler(PageMessageHandler* handler) { messages_ = handler; }

  // Creates the environment and the web view, then loads the document.
  // `failed` runs later on the UI thread, with the text to show the user,
  // when the web view cannot be created or cannot be brought back after its
  // browser process failed; nothing else runs after it.
  void start(std::function<void(const std::string& message)> failed);

  // WindowContent
  void resize(const RECT& client) override;
  void moved() override;
  void set_visible(bool visible) override;
  void focus() override;
  std::string document_url() override;
  Status post(const std::string& message) override;

 private:
  void create_environment();
  HRESULT on_environment(unsigned generation, HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(unsigned generation, HRESULT result, ICoreWebView2Controller* controller);
  HRESULT configure();
  void navigate();
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void reload_later();
  void close_view();
  void give_up(const std::string& message);
  void answer_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void receive_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void apply_visibility();

  MainWindow& window_;
  Dispatcher& dispatcher_;
  CreateEnvironmentFn create_;
  Config config_;
  PageMessageHandler* messages_ = nullptr;
  std::function<void(const std::string&)> failed_;
  // Completions of an earlier generation (a view given up for a new one)
  // are ignored.
  unsigned generation_ = 0;
  bool recovering_ = false;
  bool given_up_ = false;
  std::optional<ULONGLONG> last_recreate_ms_;
  // Renderer exits in a row, and when the last one came.
  unsigned render_failures_ = 0;
  ULONGLONG last_render_failure_ms_ = 0;
  bool reload_pending_ = false;
  // Counts the documents the view has shown: an answer goes only to the
  // document that asked, never to one that replaced it.
  unsigned long long document_ = 0;
  bool visible_ = true;
  // Expires with the host: callbacks that WebView2 runs later check it.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
};

}  // namespace tkw::win32

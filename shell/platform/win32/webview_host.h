// The WebView2 host: creates the web view in the main window and converts
// between WebView2 and the core. Every decision (what a request is answered
// with, what a message does) is the caller's; this only carries it.
// UI thread.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "main_window.h"
#include "schemes.h"
#include "runtime_loader.h"

namespace tkw::win32 {

class WebViewHost final : public WindowContent {
 public:
  // Answers a command message; called once, on the UI thread.
  using Answer = std::function<void(Result<std::string> json)>;

  struct Config {
    std::filesystem::path profile_dir;  // the web view's user data folder
    std::string origin;                 // "http://tockwell.localhost": may navigate, may command
    std::string document_url;           // first page, on `origin`
    std::vector<std::string> served_origins;  // answered by `respond`, `origin` among them
    std::string script;                 // run at document creation, before the page's own
    std::function<SchemeResponse(const std::string& url)> respond;
    // A message posted by a document of `origin`; `id` is echoed in the answer.
    std::function<void(const std::string& message, Answer answer)> on_message;
  };

  WebViewHost(MainWindow& window, Config config);
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Starts creating the environment and the web view. Later, on the UI
  // thread, exactly one of `ready` and `failed` runs (`failed` with the
  // text to show the user).
  void start(CreateEnvironmentFn create, std::function<void()> ready,
             std::function<void(const std::string& message)> failed);

  Status navigate();

  // Posts one JSON message to the page.
  Status post_json(const std::string& json);

  // WindowContent
  void resize(const RECT& client) override;
  void set_visible(bool visible) override;
  void focus() override;
  Status emit(const std::string& event, const std::string& payload_json) override;

 private:
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void configure();
  void settle_failure(HRESULT hr);

  MainWindow& window_;
  Config config_;
  std::function<void()> ready_;
  std::function<void(const std::string&)> failed_;
  bool settled_ = false;
  ULONGLONG last_reload_ms_ = 0;
  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
};

// A JSON string literal for `text` (quotes included). Invalid UTF-8 becomes
// U+FFFD; U+2028 and U+2029 are escaped too.
std::string json_quote(std::string_view text);

// True when `url` is `origin` followed by "/" and anything.
bool on_origin(std::string_view url, std::string_view origin);

}  // namespace tkw::win32

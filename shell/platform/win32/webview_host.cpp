#include "webview_host.h"

#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "identity.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {

// One COM object per callback: WebView2's handlers are single-method
// interfaces. Implemented here because mingw-w64 has no WRL.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  const IID& iid_;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

template <class Interface, class... Args, class Fn>
Interface* handler(const IID& iid, Fn fn) {
  return new Handler<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn)));
}

// Adds an event handler for the life of the view; the view holds its own
// reference to it.
template <class Handler>
void subscribe(ICoreWebView2* view,
               HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
               Handler* h) {
  EventRegistrationToken token{};
  (view->*add)(h, &token);
  h->Release();
}

template <class T>
void release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

std::string take_string(wchar_t* text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

constexpr ULONGLONG kMinReloadIntervalMs = 5000;

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200: return L"OK";
    case 403: return L"Forbidden";
    case 404: return L"Not Found";
    default: return L"";
  }
}

}  // namespace

std::string json_quote(std::string_view text) {
  // Round trip through UTF-16: invalid sequences come back as U+FFFD.
  const std::string clean = narrow(widen(text));
  std::string out = "\"";
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const auto c = static_cast<unsigned char>(clean[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c == 0xE2 && i + 2 < clean.size() && static_cast<unsigned char>(clean[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(clean[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 / U+2029 are line ends to older JavaScript parsers.
      out += static_cast<unsigned char>(clean[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool on_origin(std::string_view url, std::string_view origin) {
  return url.size() > origin.size() && url.substr(0, origin.size()) == origin &&
         url[origin.size()] == '/';
}

WebViewHost::WebViewHost(MainWindow& window, Config config)
    : window_(window), config_(std::move(config)) {}

WebViewHost::~WebViewHost() {
  window_.set_content(nullptr);
  if (controller_ != nullptr) controller_->Close();
  release(view_);
  release(controller_);
  release(environment_);
}

void WebViewHost::settle_failure(HRESULT hr) {
  if (settled_) return;
  settled_ = true;
  const std::string message =
      "Tockwell cannot start: the Microsoft Edge WebView2 Runtime did not start (" +
      hresult_text(hr) + "). Repair or reinstall the WebView2 Runtime, then start Tockwell again.";
  if (failed_) failed_(message);
}

void WebViewHost::start(CreateEnvironmentFn create, std::function<void()> ready,
                        std::function<void(const std::string&)> failed) {
  ready_ = std::move(ready);
  failed_ = std::move(failed);
  auto* completed =
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this](HRESULT result, ICoreWebView2Environment* environment) {
            return on_environment(result, environment);
          });
  const HRESULT hr = create(nullptr, config_.profile_dir.c_str(), nullptr, completed);
  completed->Release();
  // Without a usable runtime the loader fails here at once.
  if (FAILED(hr)) settle_failure(hr);
}

HRESULT WebViewHost::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (settled_) return S_OK;
  if (FAILED(result) || environment == nullptr) {
    settle_failure(FAILED(result) ? result : E_UNEXPECTED);
    return S_OK;
  }
  environment_ = environment;
  environment_->AddRef();
  auto* completed = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT r, ICoreWebView2Controller* controller) { return on_controller(r, controller); });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(window_.hwnd(), completed);
  completed->Release();
  if (FAILED(hr)) settle_failure(hr);
  return S_OK;
}

HRESULT WebViewHost::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (settled_) return S_OK;
  if (FAILED(result) || controller == nullptr) {
    settle_failure(FAILED(result) ? result : E_UNEXPECTED);
    return S_OK;
  }
  controller_ = controller;
  controller_->AddRef();
  const HRESULT hr = controller_->get_CoreWebView2(&view_);
  if (FAILED(hr) || view_ == nullptr) {
    settle_failure(FAILED(hr) ? hr : E_UNEXPECTED);
    return S_OK;
  }
  configure();
  settled_ = true;
  window_.set_content(this);
  if (ready_) ready_();
  return S_OK;
}

void WebViewHost::configure() {
  // What shows before the page paints: the window's own dark background.
  ICoreWebView2Controller2* controller2 = nullptr;
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                            reinterpret_cast<void**>(&controller2)))) {
    const auto& c = identity::kWindowBackgroundRgba;
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c[3], c[0], c[1], c[2]});
    controller2->Release();
  }
  // Dropped files are the shell's (which ignores them), never a navigation.
  ICoreWebView2Controller4* controller4 = nullptr;
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller4,
                                            reinterpret_cast<void**>(&controller4)))) {
    controller4->put_AllowExternalDrop(FALSE);
    controller4->Release();
  }
  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(view_->get_Settings(&settings)) && settings != nullptr) {
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->Release();
  }

  view_->AddScriptToExecuteOnDocumentCreated(widen(config_.script).c_str(), nullptr);

  for (const auto& origin : config_.served_origins) {
    view_->AddWebResourceRequestedFilter(widen(origin + "/*").c_str(),
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  subscribe(view_, &ICoreWebView2::add_WebResourceRequested,
      handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ICoreWebView2WebResourceRequest* request = nullptr;
            if (FAILED(args->get_Request(&request)) || request == nullptr) return S_OK;
            wchar_t* uri = nullptr;
            request->get_Uri(&uri);
            request->Release();
            const SchemeResponse answer = config_.respond(take_string(uri));
            IStream* body = SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                              static_cast<UINT>(answer.body.size()));
            std::string headers;
            for (const auto& [name, value] : answer.headers) headers += name + ": " + value + "\r\n";
            ICoreWebView2WebResourceResponse* response = nullptr;
            if (SUCCEEDED(environment_->CreateWebResourceResponse(
                    body, answer.status, reason_phrase(answer.status), widen(headers).c_str(),
                    &response))) {
              args->put_Response(response);
              response->Release();
            }
            if (body != nullptr) body->Release();
            return S_OK;
          }));

  subscribe(view_, &ICoreWebView2::add_WebMessageReceived,
      handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            // Checked at every message: only the application's own document
            // may command.
            wchar_t* source = nullptr;
            args->get_Source(&source);
            if (!on_origin(take_string(source), config_.origin)) return S_OK;
            wchar_t* text = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
            config_.on_message(take_string(text), [this](Result<std::string> json) {
              if (json) (void)post_json(json.value());
            });
            return S_OK;
          }));

  subscribe(view_, &ICoreWebView2::add_NavigationStarting,
      handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            wchar_t* uri = nullptr;
            args->get_Uri(&uri);
            // Links elsewhere go through open_external only.
            if (!on_origin(take_string(uri), config_.origin)) args->put_Cancel(TRUE);
            return S_OK;
          }));

  subscribe(view_, &ICoreWebView2::add_NewWindowRequested,
      handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // handled, and no window given: none opens
            return S_OK;
          }));

  subscribe(view_, &ICoreWebView2::add_ProcessFailed,
      handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
              ICoreWebView2ProcessFailedEventArgs*>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
            // The page's process died: load it again, unless it died right
            // after the last reload, which would only spin.
            const ULONGLONG now = GetTickCount64();
            if (last_reload_ms_ == 0 || now - last_reload_ms_ >= kMinReloadIntervalMs) {
              last_reload_ms_ = now;
              (void)navigate();
            }
            return S_OK;
          }));

  RECT client{};
  GetClientRect(window_.hwnd(), &client);
  controller_->put_Bounds(client);
  controller_->put_IsVisible(IsWindowVisible(window_.hwnd()) ? TRUE : FALSE);
}

Status WebViewHost::navigate() {
  if (view_ == nullptr) return fail("The web view does not exist.");
  const HRESULT hr = view_->Navigate(widen(config_.document_url).c_str());
  if (FAILED(hr)) return fail(hresult_text(hr));
  return {};
}

Status WebViewHost::post_json(const std::string& json) {
  if (view_ == nullptr) return fail("The web view does not exist.");
  const HRESULT hr = view_->PostWebMessageAsJson(widen(json).c_str());
  if (FAILED(hr)) return fail(hresult_text(hr));
  return {};
}

void WebViewHost::resize(const RECT& client) {
  if (controller_ != nullptr) controller_->put_Bounds(client);
}

void WebViewHost::set_visible(bool visible) {
  // A hidden web view stops rendering and lowers its priority.
  if (controller_ != nullptr) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebViewHost::focus() {
  if (controller_ != nullptr) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

Status WebViewHost::emit(const std::string& event, const std::string& payload_json) {
  return post_json("{\"event\":" + json_quote(event) + ",\"payload\":" + payload_json + "}");
}

}  // namespace tkw::win32

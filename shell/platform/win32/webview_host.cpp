#include "webview_host.h"

#include <shlwapi.h>

#include <atomic>
#include <utility>

#include "bridge.h"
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

template <class To, class From>
To* query(From* from, const IID& iid) {
  To* out = nullptr;
  if (from == nullptr || FAILED(from->QueryInterface(iid, reinterpret_cast<void**>(&out)))) {
    return nullptr;
  }
  return out;
}

std::string take_string(wchar_t* text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200: return L"OK";
    case 403: return L"Forbidden";
    case 404: return L"Not Found";
    case 500: return L"Internal Server Error";
    default: return L"";
  }
}

ProcessFailure failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return ProcessFailure::BrowserExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return ProcessFailure::RenderExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return ProcessFailure::RenderUnresponsive;
    default:
      // Frames, the GPU and utility processes: the runtime restarts those.
      return ProcessFailure::Other;
  }
}

}  // namespace

Recovery recovery_for(ProcessFailure failure, std::optional<ULONGLONG> since_last_ms) {
  if (failure == ProcessFailure::Other) return Recovery::None;
  if (since_last_ms && *since_last_ms < kMinRecoveryIntervalMs) return Recovery::GiveUp;
  return failure == ProcessFailure::BrowserExited ? Recovery::Recreate : Recovery::Reload;
}

WebViewHost::WebViewHost(MainWindow& window, Dispatcher& dispatcher, CreateEnvironmentFn create,
                         Config config)
    : window_(window), dispatcher_(dispatcher), create_(create), config_(std::move(config)) {}

WebViewHost::~WebViewHost() {
  alive_.reset();
  close_view();
}

void WebViewHost::close_view() {
  window_.set_content(nullptr);
  if (controller_ != nullptr) controller_->Close();
  release(view_);
  release(controller_);
  release(environment_);
}

void WebViewHost::give_up(const std::string& message) {
  if (given_up_) return;
  given_up_ = true;
  ++generation_;
  if (failed_) failed_(message);
}

void WebViewHost::start(std::function<void(const std::string&)> failed) {
  failed_ = std::move(failed);
  create_environment();
}

void WebViewHost::create_environment() {
  const unsigned generation = ++generation_;
  std::weak_ptr<char> alive = alive_;
  auto* completed =
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this, alive, generation](HRESULT result, ICoreWebView2Environment* environment) {
            if (alive.expired()) return S_OK;
            return on_environment(generation, result, environment);
          });
  const HRESULT hr = create_(nullptr, config_.profile_dir.c_str(), nullptr, completed);
  completed->Release();
  // Without a usable runtime the loader fails here at once.
  if (FAILED(hr)) (void)on_environment(generation, hr, nullptr);
}

HRESULT WebViewHost::on_environment(unsigned generation, HRESULT result,
                                    ICoreWebView2Environment* environment) {
  if (generation != generation_ || given_up_) return S_OK;
  if (FAILED(result) || environment == nullptr) {
    give_up((recovering_ ? "Tockwell has to close: the Microsoft Edge WebView2 Runtime stopped and "
                           "did not start again ("
                         : "Tockwell cannot start: the Microsoft Edge WebView2 Runtime did not start (") +
            hresult_text(FAILED(result) ? result : E_UNEXPECTED) +
            "). Repair or reinstall the WebView2 Runtime, then start Tockwell again.");
    return S_OK;
  }
  environment_ = environment;
  environment_->AddRef();
  std::weak_ptr<char> alive = alive_;
  auto* completed = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, alive, generation](HRESULT r, ICoreWebView2Controller* controller) {
        if (alive.expired()) return S_OK;
        return on_controller(generation, r, controller);
      });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(window_.hwnd(), completed);
  completed->Release();
  if (FAILED(hr)) (void)on_controller(generation, hr, nullptr);
  return S_OK;
}

HRESULT WebViewHost::on_controller(unsigned generation, HRESULT result,
                                   ICoreWebView2Controller* controller) {
  if (generation != generation_ || given_up_) return S_OK;
  HRESULT hr = result;
  if (SUCCEEDED(hr) && controller != nullptr) {
    controller_ = controller;
    controller_->AddRef();
    hr = controller_->get_CoreWebView2(&view_);
  }
  if (FAILED(hr) || view_ == nullptr) {
    give_up("Tockwell cannot show its window: the web view could not be created (" +
            hresult_text(FAILED(hr) ? hr : E_UNEXPECTED) +
            "). Repair or reinstall the WebView2 Runtime, then start Tockwell again.");
    return S_OK;
  }
  configure();
  recovering_ = false;
  window_.set_content(this);
  navigate();
  return S_OK;
}

void WebViewHost::configure() {
  // What shows before the page paints: the window's own dark background.
  if (auto* controller2 = query<ICoreWebView2Controller2>(controller_, IID_ICoreWebView2Controller2)) {
    const auto& c = identity::kWindowBackgroundRgba;
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c[3], c[0], c[1], c[2]});
    controller2->Release();
  }
  // Dropped files are the shell's (which ignores them), never a navigation.
  if (auto* controller4 = query<ICoreWebView2Controller4>(controller_, IID_ICoreWebView2Controller4)) {
    controller4->put_AllowExternalDrop(FALSE);
    controller4->Release();
  }
  // A clock, not a browser: no zoom, no browser keys (reload, find, print),
  // no browser context menu, status bar or developer tools.
  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(view_->get_Settings(&settings)) && settings != nullptr) {
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    if (auto* s3 = query<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3)) {
      s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      s3->Release();
    }
    if (auto* s5 = query<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5)) {
      s5->put_IsPinchZoomEnabled(FALSE);
      s5->Release();
    }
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
            answer_request(args);
            return S_OK;
          }));

  subscribe(view_, &ICoreWebView2::add_WebMessageReceived,
      handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            receive_message(args);
            return S_OK;
          }));

  subscribe(view_, &ICoreWebView2::add_NavigationStarting,
      handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            wchar_t* uri = nullptr;
            args->get_Uri(&uri);
            // Links elsewhere go through open_external only.
            if (!is_app_document(take_string(uri))) args->put_Cancel(TRUE);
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

  std::weak_ptr<char> alive = alive_;
  subscribe(view_, &ICoreWebView2::add_ProcessFailed,
      handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
              ICoreWebView2ProcessFailedEventArgs*>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            if (alive.expired()) return S_OK;
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            on_process_failed(kind);
            return S_OK;
          }));

  RECT client{};
  GetClientRect(window_.hwnd(), &client);
  controller_->put_Bounds(client);
  controller_->put_IsVisible(IsWindowVisible(window_.hwnd()) && !IsIconic(window_.hwnd()) ? TRUE
                                                                                           : FALSE);
}

void WebViewHost::answer_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || request == nullptr) return;
  wchar_t* uri = nullptr;
  request->get_Uri(&uri);
  request->Release();
  SchemeResponse answer = config_.respond(take_string(uri));
  // WebView2 takes one stream: a large file's rest is read in here (only
  // pictures of the data folder are large, and those have a size limit).
  std::string body = std::move(answer.body);
  if (answer.rest) {
    const std::size_t head = body.size();
    body.resize(head + static_cast<std::size_t>(answer.rest_size));
    std::size_t got = 0;
    while (got < answer.rest_size) {
      auto n = answer.rest->read(body.data() + head + got, body.size() - head - got);
      if (!n || n.value() == 0) break;
      got += n.value();
    }
    if (got != answer.rest_size) {  // shrank while read: as the core does, try again later
      answer.status = 404;
      answer.headers = {{"Access-Control-Allow-Origin", identity::kAppOrigin}};
      body.clear();
    }
  }
  IStream* stream =
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
  std::string headers;
  for (const auto& [name, value] : answer.headers) headers += name + ": " + value + "\r\n";
  ICoreWebView2WebResourceResponse* response = nullptr;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(stream, answer.status,
                                                        reason_phrase(answer.status),
                                                        widen(headers).c_str(), &response))) {
    args->put_Response(response);
    response->Release();
  }
  if (stream != nullptr) stream->Release();
}

void WebViewHost::receive_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (messages_ == nullptr) return;
  wchar_t* source = nullptr;
  args->get_Source(&source);
  // Anything but a string is no message of the bridge's; the core refuses
  // the empty text like any other unreadable one.
  wchar_t* text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text))) text = nullptr;
  std::weak_ptr<char> alive = alive_;
  // WebView2 has no reply channel: an answer goes back as a web message,
  // and a message without an id to answer to is dropped.
  messages_->on_page_message(take_string(source), take_string(text),
                             [this, alive](Result<std::string> answer) {
                               if (!alive.expired() && answer) (void)post(answer.value());
                             });
}

void WebViewHost::navigate() {
  if (view_ != nullptr) view_->Navigate(widen(config_.document_url).c_str());
}

void WebViewHost::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (given_up_ || recovering_) return;
  const ULONGLONG now = GetTickCount64();
  const std::optional<ULONGLONG> since =
      last_recovery_ms_ ? std::optional<ULONGLONG>(now - *last_recovery_ms_) : std::nullopt;
  switch (recovery_for(failure_of(kind), since)) {
    case Recovery::None:
      return;
    case Recovery::Reload:
      last_recovery_ms_ = now;
      navigate();
      return;
    case Recovery::Recreate: {
      // Not from inside the dying view's own event: the view is closed and
      // made again from the loop.
      last_recovery_ms_ = now;
      recovering_ = true;
      std::weak_ptr<char> alive = alive_;
      dispatcher_.post([this, alive] {
        if (alive.expired() || given_up_) return;
        close_view();
        create_environment();
      });
      return;
    }
    case Recovery::GiveUp:
      give_up("Tockwell has to close: its web view keeps failing. Repair or reinstall the "
              "Microsoft Edge WebView2 Runtime, then start Tockwell again.");
      return;
  }
}

Status WebViewHost::post(const std::string& message) {
  if (view_ == nullptr) return fail("The web view does not exist.");
  const HRESULT hr = view_->PostWebMessageAsString(widen(message).c_str());
  if (FAILED(hr)) return fail(hresult_text(hr));
  return {};
}

std::string WebViewHost::document_url() {
  if (view_ == nullptr) return {};
  wchar_t* source = nullptr;
  if (FAILED(view_->get_Source(&source))) return {};
  return take_string(source);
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

}  // namespace tkw::win32

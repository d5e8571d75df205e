#include "webview_host.h"

#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge.h"
#include "identity.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {

// Reference counting and QueryInterface for the host's own COM objects
// (mingw-w64 has no WRL): `iids` are the interfaces besides IUnknown that
// the object answers for.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(std::initializer_list<const IID*> iids) : iids_(iids) {}
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::vector<const IID*> iids_;
  std::atomic<ULONG> refs_{1};
};

// One COM object per callback: WebView2's handlers are single-method
// interfaces.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn)
      : ComObject<Interface>({&iid}), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

template <class Interface, class... Args, class Fn>
Interface* handler(const IID& iid, Fn fn) {
  return new Handler<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn)));
}

// Adds an event handler for the life of the view; the view holds its own
// reference to it.
template <class Handler>
HRESULT subscribe(ICoreWebView2* view,
                  HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
                  Handler* h) {
  EventRegistrationToken token{};
  const HRESULT hr = (view->*add)(h, &token);
  h->Release();
  return hr;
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


// A response body handed to WebView2 without reading it first: the part the
// core already has, then the rest of the file as the runtime reads it (on a
// thread of its own). Nothing is copied whole.
class BodyStream final : public ComObject<IStream> {
 public:
  BodyStream(std::string head, std::shared_ptr<InputFile> rest, std::uint64_t rest_size)
      : ComObject<IStream>({&IID_IStream, &IID_ISequentialStream}),
        head_(std::move(head)),
        rest_(std::move(rest)),
        rest_left_(rest_size) {}

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    std::lock_guard lock(mutex_);
    auto* out = static_cast<char*>(buffer);
    ULONG done = 0;
    if (head_at_ < head_.size()) {
      const std::size_t n = std::min<std::size_t>(size, head_.size() - head_at_);
      std::copy_n(head_.data() + head_at_, n, out);
      head_at_ += n;
      done += static_cast<ULONG>(n);
    }
    while (done < size && rest_left_ > 0) {
      const std::size_t want = std::min<std::uint64_t>(size - done, rest_left_);
      auto n = rest_->read(out + done, want);
      // A file that shrank or failed while read ends the body early.
      if (!n || n.value() == 0) {
        rest_left_ = 0;
        break;
      }
      done += static_cast<ULONG>(n.value());
      rest_left_ -= n.value();
    }
    if (read != nullptr) *read = done;
    return done < size ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::mutex mutex_;
  std::string head_;
  std::size_t head_at_ = 0;
  std::shared_ptr<InputFile> rest_;
  std::uint64_t rest_left_;
};

}  // namespace

Recovery recovery_for(ProcessFailure failure, std::optional<ULONGLONG> since_last_ms) {
  switch (failure) {
    case ProcessFailure::BrowserExited:
      return since_last_ms && *since_last_ms < kMinRecoveryIntervalMs ? Recovery::GiveUp
                                                                       : Recovery::Recreate;
    case ProcessFailure::RenderExited:
      return Recovery::Reload;
    case ProcessFailure::RenderUnresponsive:
      return Recovery::Wait;
    case ProcessFailure::Other:
      break;
  }
  return Recovery::None;
}

ULONGLONG reload_delay_ms(unsigned failures) {
  if (failures <= 1) return 0;
  const unsigned doublings = std::min(failures - 2, 5u);
  return std::min<ULONGLONG>(1000ULL << doublings, 30000);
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
  // Often called from inside a WebView2 handler, where a message box's
  // modal loop is not allowed: the failure is told from the loop.
  std::weak_ptr<char> alive = alive_;
  dispatcher_.post([this, alive, message] {
    if (!alive.expired() && failed_) failed_(message);
  });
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
  if (const HRESULT configured = configure(); FAILED(configured)) {
    give_up("Tockwell cannot show its window: the web view could not be set up (" +
            hresult_text(configured) +
            "). Repair or reinstall the WebView2 Runtime, then start Tockwell again.");
    return S_OK;
  }
  recovering_ = false;
  window_.set_content(this);
  visible_ = IsWindowVisible(window_.hwnd()) && !IsIconic(window_.hwnd());
  apply_visibility();
  // Set-up gave the window the focus before the view existed: hand it on,
  // so the page's keys work without a click first.
  if (GetFocus() == window_.hwnd()) focus();
  return S_OK;
}

HRESULT WebViewHost::configure() {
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

  HRESULT hr = S_OK;
  for (const auto& origin : config_.served_origins) {
    if (FAILED(hr)) break;
    hr = view_->AddWebResourceRequestedFilter(widen(origin + "/*").c_str(),
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (SUCCEEDED(hr)) hr = subscribe(view_, &ICoreWebView2::add_WebResourceRequested,
      handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            answer_request(args);
            return S_OK;
          }));

  if (SUCCEEDED(hr)) hr = subscribe(view_, &ICoreWebView2::add_WebMessageReceived,
      handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            receive_message(args);
            return S_OK;
          }));

  if (SUCCEEDED(hr)) hr = subscribe(view_, &ICoreWebView2::add_NavigationStarting,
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

  if (SUCCEEDED(hr)) hr = subscribe(view_, &ICoreWebView2::add_NewWindowRequested,
      handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // handled, and no window given: none opens
            return S_OK;
          }));

  // A new document replaces the old one: answers still owed to the old one
  // are dropped.
  if (SUCCEEDED(hr)) hr = subscribe(view_, &ICoreWebView2::add_ContentLoading,
      handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
              ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            ++document_;
            return S_OK;
          }));

  std::weak_ptr<char> alive = alive_;
  if (SUCCEEDED(hr)) hr = subscribe(view_, &ICoreWebView2::add_ProcessFailed,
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

  if (FAILED(hr)) return hr;

  RECT client{};
  GetClientRect(window_.hwnd(), &client);
  controller_->put_Bounds(client);

  // The bridge must be in the first document: the script is added in the
  // browser process, and the page is loaded only once it is there.
  const unsigned generation = generation_;
  auto* added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [this, alive, generation](HRESULT result, LPCWSTR) {
            if (alive.expired() || generation != generation_ || given_up_) return S_OK;
            if (FAILED(result)) {
              give_up("Tockwell cannot show its window: the web view could not be set up (" +
                      hresult_text(result) +
                      "). Repair or reinstall the WebView2 Runtime, then start Tockwell again.");
              return S_OK;
            }
            navigate();
            return S_OK;
          });
  hr = view_->AddScriptToExecuteOnDocumentCreated(widen(config_.script).c_str(), added);
  added->Release();
  return hr;
}

void WebViewHost::answer_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Every request of the filters gets an answer here: one left without a
  // response would go on to the network, and these names resolve to this
  // machine.
  ICoreWebView2WebResourceRequest* request = nullptr;
  wchar_t* uri = nullptr;
  if (SUCCEEDED(args->get_Request(&request)) && request != nullptr) {
    request->get_Uri(&uri);
    request->Release();
  }
  SchemeResponse answer;
  if (uri != nullptr) {
    answer = config_.respond(take_string(uri));
  } else {
    answer.status = 500;
    answer.headers = {{"Access-Control-Allow-Origin", identity::kAppOrigin}};
  }
  // The body is read by the runtime as it needs it, the rest of a large
  // file straight from the file.
  IStream* stream = nullptr;
  if (answer.rest) {
    stream = new BodyStream(std::move(answer.body), std::move(answer.rest), answer.rest_size);
  } else if (!answer.body.empty()) {
    stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                               static_cast<UINT>(answer.body.size()));
    if (stream == nullptr) {
      answer.status = 500;
      answer.headers = {{"Access-Control-Allow-Origin", identity::kAppOrigin}};
    }
  }
  std::string headers;
  for (const auto& [name, value] : answer.headers) headers += name + ": " + value + "\r\n";
  ICoreWebView2WebResourceResponse* response = nullptr;
  HRESULT hr = environment_->CreateWebResourceResponse(
      stream, answer.status, reason_phrase(answer.status), widen(headers).c_str(), &response);
  if (FAILED(hr) || response == nullptr) {
    // Short of memory, most likely: a bare error answer still keeps the
    // request here.
    hr = environment_->CreateWebResourceResponse(nullptr, 500, reason_phrase(500), L"", &response);
  }
  if (SUCCEEDED(hr) && response != nullptr) {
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
  // A command may show a dialog or start a program: not inside WebView2's
  // handler, where modal loops are unsupported. The answer belongs to the
  // document that asked; a document that replaced it never gets it.
  std::weak_ptr<char> alive = alive_;
  dispatcher_.post([this, alive, source = take_string(source), text = take_string(text),
                    document = document_] {
    if (alive.expired() || messages_ == nullptr || document != document_) return;
    messages_->on_page_message(source, text, [this, alive, document](Result<std::string> answer) {
      // WebView2 has no reply channel: an answer goes back as a web
      // message, and a message without an id to answer to is dropped.
      if (!alive.expired() && answer && document == document_) (void)post(answer.value());
    });
  });
}

void WebViewHost::navigate() {
  if (view_ == nullptr) return;
  const HRESULT hr = view_->Navigate(widen(config_.document_url).c_str());
  if (FAILED(hr)) {
    give_up("Tockwell cannot show its window: its page could not be loaded (" + hresult_text(hr) +
            "). Repair or reinstall the WebView2 Runtime, then start Tockwell again.");
  }
}

void WebViewHost::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (given_up_ || recovering_) return;
  const ULONGLONG now = GetTickCount64();
  const ProcessFailure failure = failure_of(kind);
  const std::optional<ULONGLONG> since =
      failure == ProcessFailure::BrowserExited && last_recreate_ms_
          ? std::optional<ULONGLONG>(now - *last_recreate_ms_)
          : std::nullopt;
  switch (recovery_for(failure, since)) {
    case Recovery::None:
    case Recovery::Wait:
      return;
    case Recovery::Reload:
      // The page is gone with its renderer: nothing it asked is answered.
      ++document_;
      render_failures_ = now - last_render_failure_ms_ < 60000 ? render_failures_ + 1 : 1;
      last_render_failure_ms_ = now;
      reload_later();
      return;
    case Recovery::Recreate: {
      // Not from inside the dying view's own event: the view is closed and
      // made again from the loop.
      last_recreate_ms_ = now;
      recovering_ = true;
      ++document_;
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

void WebViewHost::reload_later() {
  if (reload_pending_) return;
  reload_pending_ = true;
  std::weak_ptr<char> alive = alive_;
  const unsigned generation = generation_;
  dispatcher_.post_after(std::chrono::milliseconds(reload_delay_ms(render_failures_)), [this, alive, generation] {
    if (alive.expired() || generation != generation_) return;
    reload_pending_ = false;
    navigate();
  });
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

void WebViewHost::moved() {
  if (controller_ != nullptr) controller_->NotifyParentWindowPositionChanged();
}

void WebViewHost::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  apply_visibility();
}

// Hidden to the tray or minimised, the view stops rendering, its page is
// suspended (timers and animations stop) and it may give memory back;
// shown, all of it comes back. Each part only where the runtime offers it.
void WebViewHost::apply_visibility() {
  if (controller_ == nullptr || view_ == nullptr) return;
  auto* view3 = query<ICoreWebView2_3>(view_, IID_ICoreWebView2_3);
  auto* view19 = query<ICoreWebView2_19>(view_, IID_ICoreWebView2_19);
  if (visible_) {
    if (view19 != nullptr) view19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    controller_->put_IsVisible(TRUE);
    if (view3 != nullptr) view3->Resume();
  } else {
    controller_->put_IsVisible(FALSE);
    if (view19 != nullptr) view19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
    if (view3 != nullptr) {
      auto* done = handler<ICoreWebView2TrySuspendCompletedHandler, HRESULT, BOOL>(
          IID_ICoreWebView2TrySuspendCompletedHandler, [](HRESULT, BOOL) { return S_OK; });
      view3->TrySuspend(done);
      done->Release();
    }
  }
  if (view3 != nullptr) view3->Release();
  if (view19 != nullptr) view19->Release();
}

void WebViewHost::focus() {
  if (controller_ != nullptr) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace tkw::win32

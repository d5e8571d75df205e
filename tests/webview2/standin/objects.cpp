// The stand-in's COM objects: environment, controller, view, settings, event
// arguments, requests, responses and deferrals, and the two loader functions
// the program calls. UI thread unless said otherwise.
#include <windows.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "report.h"
#include "runtime.h"
#include "stubs.h"

namespace standin {

namespace {

// Answer to a call that comes at the wrong time: on a closed view or environment, a second
// Complete, a response set after the request was answered, or a suspend of a view that is still
// visible.
const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// Both loader functions at the end give this when connect() fails, so to the program it looks as
// if no WebView2 runtime were installed.
const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Reference counting, QueryInterface over the interfaces of one chain, and
// the live count.
template <class Stub>
class Object : public Stub {
 public:
  // `iids` names the interfaces QueryInterface will admit to; IUnknown is accepted without being
  // listed. An interface missing from a subclass's list is refused even though the stub implements
  // its methods.
  Object(const char* cls, std::vector<const IID*> iids) : cls_(cls), iids_(std::move(iids)) {
    track(cls_, +1);
  }
  // Virtual because Release deletes through this base: the subclass's destructor has to run to let
  // go of what it holds. The -1 balances the constructor's +1 under the same class name.
  virtual ~Object() { track(cls_, -1); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is atomic because references move on more than one thread; send_response, for one,
  // reads a Response on a background thread. The result is kept in a local since the object, and
  // refs_ with it, is gone after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // One pointer serves the whole list because the interfaces form a single chain, each extending
  // the one before. A class that implemented two unrelated interfaces could not use this as it
  // stands.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Stub*>(this);
    // The pointer handed out carries its own reference, which the caller has to release.
    AddRef();
    return S_OK;
  }

 private:
  const char* cls_;
  std::vector<const IID*> iids_;
  // Starts at one: whoever calls `new` owns the first reference and gives it back with Release, as
  // the raise code below does with its argument objects.
  std::atomic<ULONG> refs_{1};
};

// An [out] value, as every getter hands it out.
template <class T, class V>
HRESULT give(T* out, V value) {
  // The value has already been built by the time this check runs, as it is an argument. An
  // interface pointer passed through here gets no AddRef; callers that hand out a pointer they
  // keep do that themselves.
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// Drops one reference and clears the pointer, so a second call on the same variable does nothing.
// Null is accepted.
template <class T>
void release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The program's handlers for one event, each held until removed or closed.
template <class H>
class Event {
 public:
  // Handlers still registered when the owning Core goes are released here, whether or not it was
  // closed first.
  ~Event() { clear(); }
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    handler->AddRef();
    // Tokens count up from 1 and are not reused after a removal, so an old token cannot remove a
    // later handler.
    token->value = ++next_;
    list_.emplace_back(token->value, handler);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // An unknown token, or one removed before, is not an error: nothing changes and the answer is
    // still S_OK.
    auto it = std::find_if(list_.begin(), list_.end(), [&](auto& e) { return e.first == token.value; });
    if (it != list_.end()) {
      it->second->Release();
      list_.erase(it);
    }
    return S_OK;
  }
  void clear() {
    for (auto& entry : list_) entry.second->Release();
    list_.clear();
  }
  template <class... A>
  void raise(const char* name, A... args) {
    // Works on a copy because a handler may add or remove handlers, or close the controller and so
    // clear the list, while it runs. A handler added during the event is first called at the next
    // one; one removed during it is still called this time.
    auto copy = list_;
    // The copy takes its own references before the first Invoke. Without them, a handler removed
    // by an earlier one could be freed before its turn.
    for (auto& entry : copy) entry.second->AddRef();
    for (auto& entry : copy) {
      // Lives for just the one Invoke, so its scope marks exactly the time the program's handler
      // is running.
      InHandler in(name);
      entry.second->Invoke(args...);
    }
    for (auto& entry : copy) entry.second->Release();
  }

 private:
  std::vector<std::pair<INT64, H*>> list_;
  INT64 next_ = 0;
};

// Matches without recursion by remembering one '*' and where its run began. For "a*c" against
// "abcc": 'a' matches, the star is noted at text index 1, 'b' and then the first 'c' are given to
// the star when the rest fails to fit, and the last 'c' matches the end of the pattern.
bool wildcard_match(const std::wstring& pattern, const std::wstring& text) {
  std::size_t p = 0, t = 0, star = std::wstring::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == L'?')) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      // The star starts by taking no characters: the pattern moves on, the text stays, and `mark`
      // records where the run begins.
      star = p++;
      mark = t;
    } else if (star != std::wstring::npos) {
      // On a mismatch, go back to just after the latest star and let it take one more character.
      // Earlier stars need no second look, since a later one can absorb whatever they could.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // The text is used up and trailing stars have been skipped; anything left in the pattern had
  // nothing to match.
  return p == pattern.size();
}

// Turns the resource type named in a request message into the value that filters are compared
// with. The names are case-sensitive, and one not in the table counts as OTHER, so a filter for a
// particular type does not see it.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& name) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> names = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
  };
  auto it = names.find(name);
  return it == names.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : it->second;
}

// ---- Settings -------------------------------------------------------------

#define TKW_BOOL_PROPERTY(Iface, Name, initial)                                  \
 public:                                                                         \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                   \
    if (value == nullptr) return E_POINTER;                                      \
    *value = Name##_;                                                            \
    return S_OK;                                                                 \
  }                                                                              \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                    \
    if (HRESULT hr = enter(#Iface "::put_" #Name, {{"value", value != FALSE}}); hr != S_OK) \
      return hr;                                                                 \
    Name##_ = value;                                                             \
    return S_OK;                                                                 \
  }                                                                              \
                                                                                 \
 private:                                                                        \
  BOOL Name##_ = initial;

// Holds the switches the program sets. A setter asks enter() first, and a refused call leaves the
// old value; getters just read. There is no link back to the view, so the object has no check for
// a closed one. Of these values the code here acts on IsWebMessageEnabled alone, when a page
// message arrives.
class Settings final : public Object<StubICoreWebView2Settings5> {
 public:
  Settings()
      : Object("Settings", {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                            &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                            &IID_ICoreWebView2Settings5}) {}
  // Each use opens a public section and ends in a private one, so a member added after these lines
  // is private unless it says otherwise. The last argument is the value before the program sets
  // anything.
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, IsScriptEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, IsWebMessageEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, AreDefaultScriptDialogsEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, IsStatusBarEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, AreDevToolsEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, AreDefaultContextMenusEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, AreHostObjectsAllowed, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, IsZoomControlEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings, IsBuiltInErrorPageEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings3, AreBrowserAcceleratorKeysEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings4, IsPasswordAutosaveEnabled, FALSE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings4, IsGeneralAutofillEnabled, TRUE)
  TKW_BOOL_PROPERTY(ICoreWebView2Settings5, IsPinchZoomEnabled, TRUE)
};

#undef TKW_BOOL_PROPERTY

// ---- Requests and responses -------------------------------------------------

class Response final : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Object("WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse}),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {
    // A null stream is allowed and stands for an empty body; otherwise the response shares
    // ownership until it is destroyed or given another stream.
    if (content_ != nullptr) content_->AddRef();
  }
  ~Response() override { release(content_); }

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = content_;
    // The caller gets its own reference. With no stream it gets null and still S_OK.
    if (content_ != nullptr) content_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    // The new stream is referenced before the old one is released, so putting back the stream
    // already held cannot free it in between.
    if (content != nullptr) content->AddRef();
    release(content_);
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return give(status, status_);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return give(reason, co_string(reason_));
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = narrow(reason);
    return S_OK;
  }

  // Borrowed pointer, no reference added: it is good for as long as the response itself is held,
  // which send_response makes sure of.
  IStream* content() const { return content_; }
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& headers() const { return headers_; }

 private:
  IStream* content_ = nullptr;
  int status_;
  std::string reason_;
  std::string headers_;
};

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method)
      : Object("WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)),
        method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return give(uri, co_string(uri_));
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return give(method, co_string(method_));
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    // Requests carry no body here, so a program that reads one sees null whatever the method was.
    return give(content, nullptr);
  }

 private:
  std::string uri_;
  std::string method_;
};

class Deferral final : public Object<StubICoreWebView2Deferral> {
 public:
  // `done` runs at most once, and only through Complete. Whatever it has to clean up, such as the
  // reference RequestArgs takes on itself, therefore waits for that call.
  explicit Deferral(std::function<void()> done)
      : Object("Deferral", {&IID_ICoreWebView2Deferral}), done_(std::move(done)) {}
  // Any thread; what it finishes runs on the UI thread.
  HRESULT STDMETHODCALLTYPE Complete() override {
    // exchange() sets the flag and reads the old value in one step, so of two threads completing
    // at once exactly one gets past. That matters because done_ is moved away below.
    if (completed_.exchange(true)) {
      breach("a deferral was completed twice");
      return kInvalidState;
    }
    post(std::move(done_));
    return S_OK;
  }
  ~Deferral() override {
    // A deferral dropped this way leaves its request without an answer, so it is recorded as a
    // breach by the program rather than passed over.
    if (!completed_) breach("a deferral was released without being completed");
  }

 private:
  std::function<void()> done_;
  std::atomic<bool> completed_{false};
};

// Reads the program's response stream on a background thread, as the
// runtime does, and hands it to the test.
void send_response(long long req, Response* response, unsigned long long peak) {
  // The thread keeps its own reference, because the request's arguments, which hold the other one,
  // may be destroyed before the stream has been read.
  response->AddRef();
  std::thread([req, response, peak] {
    std::string body;
    if (IStream* stream = response->content()) {
      char chunk[64 * 1024];
      for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
        if (FAILED(hr)) {
          breach("reading a response stream failed (" + std::to_string(hr) + ")");
          break;
        }
        body.append(chunk, got);
        // Both usual ends of a stream are accepted: S_FALSE for a short read and S_OK with no
        // bytes. The bytes are appended first, as a short last read may still carry some. After a
        // failed read the body gathered so far is still reported.
        if (hr == S_FALSE || got == 0) break;
      }
    }
    report({{"t", "response"}, {"req", req}, {"status", response->status()},
            {"reason", response->reason()}, {"headers", response->headers()},
            {"peak_private_bytes_at_answer", peak}},
           body);
    // The stream's last reference goes on the UI thread, where it was made.
    post([response] { response->Release(); });
  }).detach();
}

class RequestArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // One intercepted request on its way through the program's handler. The handler sets a response
  // before it returns, or takes a deferral and sets it later; finish() then sends off whatever is
  // set. on_request calls finish() itself when no deferral was taken.
  RequestArgs(long long req, std::string uri, std::string method,
              COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object("WebResourceRequestedEventArgs", {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        req_(req),
        uri_(uri),
        request_(new Request(std::move(uri), std::move(method))),
        context_(context) {}
  ~RequestArgs() override {
    release(request_);
    release(response_);
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (request == nullptr) return E_POINTER;
    *request = request_;
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (response == nullptr) return E_POINTER;
    *response = response_;
    if (response_ != nullptr) response_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (HRESULT hr = enter("ICoreWebView2WebResourceRequestedEventArgs::put_Response",
                           {{"uri", uri_}});
        hr != S_OK) {
      return hr;
    }
    // A deferral lets the program come back late, but once finish() has run the answer is gone and
    // a new response would have no effect. It is refused and recorded.
    if (finished_) {
      breach("put_Response after the request was answered: " + uri_);
      return kInvalidState;
    }
    // The last response set before finish() wins; an earlier one is let go here.
    release(response_);
    // Only the stand-in's own responses can be answered.
    response_ = static_cast<Response*>(response);
    if (response_ != nullptr) response_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (HRESULT hr = enter("ICoreWebView2WebResourceRequestedEventArgs::GetDeferral", {{"uri", uri_}});
        hr != S_OK) {
      return hr;
    }
    if (deferral == nullptr) return E_POINTER;
    // Tells on_request to leave the answer to the deferral. It stays set even if the deferral is
    // completed before the handler returns.
    deferred_ = true;
    // This reference belongs to the deferral. The count goes from 1 to 2 here and back to 1 when
    // on_request lets go, and the deferral's callback, after finish(), brings it to 0 and frees
    // the object.
    AddRef();
    *deferral = new Deferral([this] {
      finish();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return give(context, context_);
  }

  bool deferred() const { return deferred_; }

  // The request is answered with the response set, or goes to the network.
  void finish() {
    // The first call decides. With two deferrals on one request, the second completion finds it
    // answered and just drops its reference.
    if (finished_) return;
    finished_ = true;
    if (response_ != nullptr) {
      // The peak is read now, before the background thread starts, so it shows memory at the
      // moment of the answer and not after the body has been read.
      send_response(req_, response_, stats().value("peak_private_bytes", 0ULL));
      return;
    }
    // The program's filter claimed this request but no response was set. The report says
    // `unanswered` true, which sets it apart from a request no filter matched, where on_request
    // reports false.
    breach("the request for " + uri_ + " got no response: it went on to the network");
    report({{"t", "response"}, {"req", req_}, {"pass", true}, {"unanswered", true}});
  }

 private:
  long long req_;
  // Must stay declared before request_: members are initialised in this order, and the constructor
  // copies the address here before moving the same argument into the request.
  std::string uri_;
  Request* request_;
  Response* response_ = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  bool deferred_ = false;
  bool finished_ = false;
};

// ---- Event arguments ---------------------------------------------------------

class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // One message from the page. If the page posted the string hi, the JSON getter gives it in
  // quotes and the string getter gives it bare; if it posted an object, the JSON getter alone has
  // an answer.
  MessageArgs(std::string source, json value)
      : Object("WebMessageReceivedEventArgs", {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        value_(std::move(value)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return give(source, co_string(source_));
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* text) override {
    return give(text, co_string(value_.dump()));
  }
  // Only a message posted as a string is one.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (text == nullptr) return E_POINTER;
    // The out pointer is cleared as well, so a caller that ignores the result does not go on to
    // use a stale one.
    if (!value_.is_string()) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = co_string(value_.get<std::string>());
    return S_OK;
  }

 private:
  std::string source_;
  json value_;
};

class NavigationArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  // Serves both navigations the program starts and those a message from the test announces. The
  // code that raises the event reads cancelled() after the handlers have returned, so a handler
  // has to decide before it returns.
  NavigationArgs(std::string uri, bool user, UINT64 nav)
      : Object("NavigationStartingEventArgs", {&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)),
        user_(user),
        nav_(nav) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return give(uri, co_string(uri_));
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return give(user, user_);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    return give(redirected, FALSE);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    return give(cancel, cancel_);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    if (HRESULT hr = enter("ICoreWebView2NavigationStartingEventArgs::put_Cancel",
                           {{"uri", uri_}, {"cancel", cancel != FALSE}});
        hr != S_OK) {
      return hr;
    }
    // With several handlers the last one to set it decides; one can take back another's cancel.
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return give(id, nav_);
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  BOOL user_;
  UINT64 nav_;
  BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  // Carries a page's wish for a new window. handle() reads handled() and has_window() once the
  // handlers have returned and reports both, so what they set later is not seen.
  NewWindowArgs(std::string uri, bool user)
      : Object("NewWindowRequestedEventArgs", {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        uri_(std::move(uri)),
        user_(user) {}
  ~NewWindowArgs() override { release(window_); }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return give(uri, co_string(uri_));
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    if (HRESULT hr = enter("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow"); hr != S_OK) {
      return hr;
    }
    // Same order as for a response's stream: take the new reference first, in case it is the
    // window already held.
    if (window != nullptr) window->AddRef();
    release(window_);
    window_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    if (window_ != nullptr) window_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    if (HRESULT hr = enter("ICoreWebView2NewWindowRequestedEventArgs::put_Handled",
                           {{"handled", handled != FALSE}});
        hr != S_OK) {
      return hr;
    }
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return give(handled, handled_);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return give(user, user_);
  }
  bool handled() const { return handled_ != FALSE; }
  bool has_window() const { return window_ != nullptr; }

 private:
  std::string uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
  ICoreWebView2* window_ = nullptr;
};

class FailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object("ProcessFailedEventArgs", {&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return give(kind, kind_);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class ContentLoadingArgs final : public Object<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 nav)
      : Object("ContentLoadingEventArgs", {&IID_ICoreWebView2ContentLoadingEventArgs}), nav_(nav) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override {
    return give(error, FALSE);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return give(id, nav_);
  }

 private:
  UINT64 nav_;
};

class CompletedArgs final : public Object<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  // A failed completion is made in one place, for a navigation the program started and then
  // cancelled in its own handler. That is why the error status below knows just one failure.
  CompletedArgs(UINT64 nav, bool success)
      : Object("NavigationCompletedEventArgs", {&IID_ICoreWebView2NavigationCompletedEventArgs}),
        nav_(nav),
        success_(success) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    return give(success, success_);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    return give(status, success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                       : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return give(id, nav_);
  }

 private:
  UINT64 nav_;
  BOOL success_;
};

// ---- The view, its controller and environment --------------------------------

class Environment;
class View;

// What a controller and its view share: the window the page is painted in,
// the program's handlers and the page's state. Owned by both.
struct Core {
  int env = 0;
  Environment* environment = nullptr;  // referenced until closed
  View* view = nullptr;                // cleared when the view goes
  HWND parent = nullptr;
  HWND window = nullptr;
  RECT bounds{};
  bool visible = true;
  bool closed = false;
  bool suspended = false;
  bool unresponsive = false;
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memory = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  // Created with the Core and owned by it. get_Settings hands out extra references, so the program
  // may keep the settings longer than the view.
  Settings* settings = new Settings;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  std::string source = "about:blank";
  // Number of the current document, sent along with each message to the page. on_document sets it,
  // and the exit of the render process sets it to -1 until the next document.
  long long doc = 0;
  // Raised before use, so the first navigation the program starts is 1000001. Navigations
  // announced by the test bring their own number instead.
  UINT64 next_nav = 1000000;
  int next_script = 0;
  // The last frame, BGRA rows top first.
  int frame_width = 0;
  int frame_height = 0;
  std::string frame;

  Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
  Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
  Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Event<ICoreWebView2ContentLoadingEventHandler> content_loading;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Event<ICoreWebView2ProcessFailedEventHandler> process_failed;
  Event<ICoreWebView2SourceChangedEventHandler> source_changed;

  // The Event members release their handlers in their own destructors, so the settings are the one
  // reference left to drop by hand.
  ~Core() { release(settings); }
  void close();
  void report_bounds() const {
    report({{"t", "bounds"}, {"env", env}, {"x", bounds.left}, {"y", bounds.top},
            {"width", bounds.right - bounds.left}, {"height", bounds.bottom - bounds.top},
            {"visible", visible}});
  }
};

// Finds views by the environment number that messages carry. The pointers are weak, so being
// listed does not keep a view alive. The map is allocated once and not destroyed, so its teardown
// at process exit cannot clash with anything still using it.
std::map<int, std::vector<std::weak_ptr<Core>>>& cores_by_env() {
  static auto* cores = new std::map<int, std::vector<std::weak_ptr<Core>>>;
  return *cores;
}

// The first view of the environment that is still open; closed and destroyed ones stay in the list
// and are passed over. If an environment has several open views, messages sent by environment
// number reach the earliest one.
std::shared_ptr<Core> core_of(int env) {
  auto& list = cores_by_env()[env];
  for (auto& weak : list) {
    if (auto core = weak.lock(); core && !core->closed) return core;
  }
  return nullptr;
}

LRESULT CALLBACK view_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

HWND create_view_window(HWND parent, Core* core) {
  // A window class can be registered just once per process under a name, so a static initialiser
  // does it on the first call.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = view_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"TockwellWebView2StandInView";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  // Created with no size: nothing shows until put_Bounds gives it a place in the parent.
  HWND hwnd = CreateWindowExW(0, L"TockwellWebView2StandInView", L"", WS_CHILD | WS_VISIBLE, 0, 0,
                              0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Set after creation, so messages sent while the window is being created find no core and get
  // the default handling. The pointer is not an owning one; Core::close clears it before the
  // window is destroyed.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core));
  return hwnd;
}

// Coordinates are read as signed 16-bit values because a point left of or above the window is
// negative: a low word of 0xFFFB means -5, not 65531.
void report_mouse(Core* core, const char* type, LPARAM lp, const char* button, int clicks) {
  report({{"t", "input"}, {"env", core->env}, {"kind", "mouse"}, {"type", type},
          {"x", static_cast<short>(LOWORD(lp))}, {"y", static_cast<short>(HIWORD(lp))},
          {"button", button}, {"clicks", clicks}});
}

void report_key(Core* core, const char* type, WPARAM vk, LPARAM lp) {
  BYTE keys[256];
  GetKeyboardState(keys);
  wchar_t text[8] = {};
  // Bits 16 to 23 of lParam are the scan code. ToUnicode returns zero for a key with no character
  // and a negative number for a dead key; both count as no text below. It may write 7 of the 8
  // places, so the zeroed buffer stays terminated.
  const int n = ToUnicode(static_cast<UINT>(vk), (lp >> 16) & 0xff, keys, text, 7, 0);
  const std::wstring wide(text, n > 0 ? n : 0);
  // Control characters are left out: Enter is reported with its key code and an empty text.
  std::string typed = n > 0 && text[0] >= 0x20 ? narrow(wide.c_str()) : "";
  report({{"t", "input"}, {"env", core->env}, {"kind", "key"}, {"type", type},
          {"vk", static_cast<int>(vk)}, {"text", typed}});
}

LRESULT CALLBACK view_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* core = reinterpret_cast<Core*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // True during creation and again once the view is closed, when no page is left to report input
  // for.
  if (core == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_ERASEBKGND:
      // Says the background is dealt with. WM_PAINT fills the whole client area itself, and
      // erasing first would add a flash.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      // The program's background colour goes down first. The frame is drawn unscaled from the top
      // left corner, so where the window is larger than the frame this colour remains visible.
      HBRUSH brush = CreateSolidBrush(RGB(core->background.R, core->background.G, core->background.B));
      FillRect(dc, &client, brush);
      DeleteObject(brush);
      if (!core->frame.empty()) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = core->frame_width;
        // A negative height tells Windows that the first row is the top one, which is how frames
        // are stored. With a positive height the picture would be upside down.
        info.bmiHeader.biHeight = -core->frame_height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, core->frame_width, core->frame_height, 0, 0, 0,
                          core->frame_height, core->frame.data(), &info, DIB_RGB_COLORS);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      // Activates the window and lets the click through, so the press that activates it is also
      // reported to the page.
      return MA_ACTIVATE;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      report_mouse(core, "down", lp, "left", 1);
      return 0;
    case WM_LBUTTONUP:
      report_mouse(core, "up", lp, "left", 1);
      return 0;
    case WM_RBUTTONDOWN:
      SetFocus(hwnd);
      report_mouse(core, "down", lp, "right", 1);
      return 0;
    case WM_RBUTTONUP:
      report_mouse(core, "up", lp, "right", 1);
      return 0;
    case WM_MOUSEMOVE:
      report_mouse(core, "move", lp, "none", 0);
      return 0;
    case WM_MOUSEWHEEL: {
      // Unlike the other mouse messages, the wheel brings screen coordinates, so they are
      // converted to match the rest of the reports.
      POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      ScreenToClient(hwnd, &p);
      report({{"t", "input"}, {"env", core->env}, {"kind", "mouse"}, {"type", "wheel"}, {"x", p.x},
              {"y", p.y}, {"button", "none"}, {"clicks", 0},
              {"delta", static_cast<short>(HIWORD(wp))}});
      return 0;
    }
    case WM_GETDLGCODE:
      // Asks for all keys, so that dialog-style keyboard handling in the program's message loop
      // does not take Tab, the arrows or Enter before the page gets them.
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      report_key(core, "down", wp, lp);
      return 0;
    case WM_KEYUP:
      report_key(core, "up", wp, lp);
      return 0;
    case WM_SETFOCUS:
      report({{"t", "call"}, {"name", "focus"}, {"args", {{"focused", true}}}});
      return 0;
    case WM_KILLFOCUS:
      report({{"t", "call"}, {"name", "focus"}, {"args", {{"focused", false}}}});
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

class View final : public Object<StubICoreWebView2_19> {
 public:
  // The view and its controller share the Core, so it lives as long as the program holds either
  // one. The pointer back to the view is a plain one, cleared by the destructor, which is why the
  // code that raises events checks it for null first.
  explicit View(std::shared_ptr<Core> core)
      : Object("CoreWebView2",
               {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11,
                &IID_ICoreWebView2_12, &IID_ICoreWebView2_13, &IID_ICoreWebView2_14,
                &IID_ICoreWebView2_15, &IID_ICoreWebView2_16, &IID_ICoreWebView2_17,
                &IID_ICoreWebView2_18, &IID_ICoreWebView2_19}),
        core_(std::move(core)) {
    core_->view = this;
  }
  ~View() override { core_->view = nullptr; }

// Opens the methods that act on the view. enter() gets the first say and its refusal is returned
// as it is; after that a closed view refuses. Both come before the method's own work, so a refused
// call changes nothing. It expands to two statements, so it cannot stand as the body of an `if`
// without braces.
#define TKW_ENTER(name, ...)                                      \
  if (HRESULT hr = enter(name, ##__VA_ARGS__); hr != S_OK) return hr; \
  if (core_->closed) return kInvalidState

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (settings == nullptr) return E_POINTER;
    if (core_->closed) return kInvalidState;
    *settings = core_->settings;
    core_->settings->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (uri == nullptr) return E_POINTER;
    // On the UI thread enter() is not asked at all; on another thread its answer becomes the
    // result.
    if (!on_ui_thread()) return enter("ICoreWebView2::get_Source");
    if (core_->closed) return kInvalidState;
    *uri = co_string(core_->source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    TKW_ENTER("ICoreWebView2::Navigate", {{"uri", narrow(uri)}});
    // S_OK means the navigation was accepted. The event and the load come later from a posted
    // step, and `source` changes only when the test announces the new document.
    start_navigation(narrow(uri), "load");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    TKW_ENTER("ICoreWebView2::Reload");
    start_navigation(core_->source, "reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    TKW_ENTER("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    // Numbered at the call and not when the delay ends, so the ids follow the order in which the
    // program added its scripts.
    const int id = ++core_->next_script;
    std::string source = narrow(script);
    // Held across the delay and released after Invoke. The handler is called even if the view has
    // closed meanwhile, with a failure code and no id, so a program waiting for the completion is
    // not left hanging.
    if (handler != nullptr) handler->AddRef();
    std::weak_ptr<Core> weak = core_;
    // Added in the browser process: the page learns of it only later.
    after(config().script_delay_ms, [weak, id, source = std::move(source), handler] {
      auto core = weak.lock();
      // Taken before the handler runs, so a script accepted here is still reported if the handler
      // itself closes the view.
      const bool alive = core && !core->closed;
      if (handler != nullptr) {
        const std::wstring text = std::to_wstring(id);
        InHandler in("AddScriptToExecuteOnDocumentCreated completion");
        handler->Invoke(alive ? S_OK : kInvalidState, alive ? text.c_str() : nullptr);
        handler->Release();
      }
      // The script is reported when the delay has passed, not at the call. A program that
      // navigates without waiting for the completion can get its page loaded before the script is
      // known.
      if (alive) report({{"t", "script"}, {"env", core->env}, {"id", id}, {"source", source}});
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    TKW_ENTER("ICoreWebView2::PostWebMessageAsString");
    deliver({{"text", narrow(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    TKW_ENTER("ICoreWebView2::PostWebMessageAsJson");
    json value = json::parse(narrow(text), nullptr, false);
    // Text that is not JSON is refused at the call and nothing is sent. Valid text is passed on as
    // the parsed value, so its spacing is not kept.
    if (value.is_discarded()) return E_INVALIDARG;
    deliver({{"json", value}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    TKW_ENTER("ICoreWebView2::AddWebResourceRequestedFilter",
              {{"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    // Filters pile up for the life of the view. on_request takes a request if one of them fits, so
    // order and duplicates make no difference.
    core_->filters.emplace_back(uri, context);
    return S_OK;
  }

// Writes the add and remove pair for one event, joining the interface's event name to the Core
// member that holds the handlers. Both refuse on a closed view; by then close() has already
// released the handlers, so a late remove has nothing left to do.
#define TKW_EVENT(Name, member)                                                           \
  HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler,        \
                                       EventRegistrationToken* token) override {          \
    TKW_ENTER("ICoreWebView2::add_" #Name);                                               \
    return core_->member.add(handler, token);                                             \
  }                                                                                       \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {        \
    TKW_ENTER("ICoreWebView2::remove_" #Name);                                            \
    return core_->member.remove(token);                                                   \
  }
  TKW_EVENT(WebResourceRequested, web_resource_requested)
  TKW_EVENT(WebMessageReceived, web_message_received)
  TKW_EVENT(NavigationStarting, navigation_starting)
  TKW_EVENT(NavigationCompleted, navigation_completed)
  TKW_EVENT(ContentLoading, content_loading)
  TKW_EVENT(NewWindowRequested, new_window_requested)
  TKW_EVENT(ProcessFailed, process_failed)
  TKW_EVENT(SourceChanged, source_changed)
#undef TKW_EVENT

  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override {
    TKW_ENTER("ICoreWebView2_3::TrySuspend");
    // Just a hidden view may sleep. A visible one is refused at once, and the handler is not
    // called.
    if (core_->visible) return kInvalidState;
    if (handler != nullptr) handler->AddRef();
    std::weak_ptr<Core> weak = core_;
    post([weak, handler] {
      auto core = weak.lock();
      // Checked again because the program may have shown or closed the view since the call; the
      // handler then hears FALSE. A view already suspended gives TRUE with no second "frozen"
      // report.
      const bool ok = core && !core->closed && !core->visible;
      if (ok && !core->suspended) {
        core->suspended = true;
        report({{"t", "lifecycle"}, {"env", core->env}, {"state", "frozen"}});
      }
      if (handler != nullptr) {
        InHandler in("TrySuspend completion");
        handler->Invoke(S_OK, ok ? TRUE : FALSE);
        handler->Release();
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Resume() override {
    TKW_ENTER("ICoreWebView2_3::Resume");
    resume(*core_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) override {
    return give(suspended, core_->suspended);
  }
  HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    TKW_ENTER("ICoreWebView2_19::put_MemoryUsageTargetLevel", {{"level", static_cast<int>(level)}});
    core_->memory = level;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* level) override {
    return give(level, core_->memory);
  }
#undef TKW_ENTER

  // Static and working on the Core, so the controller can wake a view when it is shown. Waking one
  // that is not suspended reports nothing, so "active" is reported only after a "frozen".
  static void resume(Core& core) {
    if (!core.suspended) return;
    core.suspended = false;
    report({{"t", "lifecycle"}, {"env", core.env}, {"state", "active"}});
  }

  // NavigationStarting for a navigation the program asked for; then the
  // browser loads it.
  void start_navigation(std::string uri, const char* kind) {
    const UINT64 nav = ++core_->next_nav;
    std::weak_ptr<Core> weak = core_;
    post([weak, uri = std::move(uri), kind, nav] {
      auto core = weak.lock();
      // The view may have been closed or released between the call and this step; the navigation
      // is then dropped with no event.
      if (!core || core->closed || core->view == nullptr) return;
      auto* args = new NavigationArgs(uri, false, nav);
      core->navigation_starting.raise("NavigationStarting", static_cast<ICoreWebView2*>(core->view),
                                      static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
      // Read before the release, which may free the arguments.
      const bool cancelled = args->cancelled();
      args->Release();
      // The handler may have cancelled the navigation or closed the controller. A cancel is
      // followed by a failed NavigationCompleted with the same number, and nothing is reported for
      // loading; after a close there is nobody left to tell.
      if (cancelled || core->closed) {
        if (!core->closed && core->view != nullptr) {
          auto* done = new CompletedArgs(nav, false);
          core->navigation_completed.raise("NavigationCompleted", static_cast<ICoreWebView2*>(core->view),
                                           static_cast<ICoreWebView2NavigationCompletedEventArgs*>(done));
          done->Release();
        }
        return;
      }
      report({{"t", kind}, {"env", core->env}, {"nav", nav}, {"uri", uri}});
    });
  }

  // A message reaches whichever document is current when it arrives.
  void deliver(json message) {
    std::weak_ptr<Core> weak = core_;
    post([weak, message = std::move(message)]() mutable {
      auto core = weak.lock();
      if (!core || core->closed) return;
      // Filled in as the message is delivered, so it names the document current now and not the
      // one at the time of the call.
      message["t"] = "post";
      message["env"] = core->env;
      message["doc"] = core->doc;
      report(message);
    });
  }

 private:
  std::shared_ptr<Core> core_;
};

class Controller final : public Object<StubICoreWebView2Controller4> {
 public:
  explicit Controller(std::shared_ptr<Core> core)
      : Object("CoreWebView2Controller",
               {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4}),
        core_(std::move(core)),
        view_(new View(core_)) {}
  // Gives up the controller's own reference. If the program still holds the view, the view lives
  // on and keeps the Core with it.
  ~Controller() override { release(view_); }

#define TKW_ENTER(name, ...)                                      \
  if (HRESULT hr = enter(name, ##__VA_ARGS__); hr != S_OK) return hr; \
  if (core_->closed) return kInvalidState

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (view == nullptr) return E_POINTER;
    if (core_->closed) return kInvalidState;
    *view = view_;
    view_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    TKW_ENTER("ICoreWebView2Controller::put_Bounds",
              {{"x", bounds.left}, {"y", bounds.top}, {"width", bounds.right - bounds.left},
               {"height", bounds.bottom - bounds.top}});
    // A rectangle in the parent's client area whose right and bottom edges lie just outside: left
    // 10, top 20, right 810, bottom 620 is 800 by 600 at (10,20).
    core_->bounds = bounds;
    MoveWindow(core_->window, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, TRUE);
    core_->report_bounds();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    return give(bounds, core_->bounds);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    TKW_ENTER("ICoreWebView2Controller::put_IsVisible", {{"visible", visible != FALSE}});
    core_->visible = visible != FALSE;
    // SW_SHOWNA shows the window without activating it, so making the page visible does not move
    // the focus.
    ShowWindow(core_->window, core_->visible ? SW_SHOWNA : SW_HIDE);
    // A view that is shown again runs again.
    if (core_->visible) View::resume(*core_);
    core_->report_bounds();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    return give(visible, core_->visible);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    TKW_ENTER("ICoreWebView2Controller::MoveFocus", {{"reason", static_cast<int>(reason)}});
    SetFocus(core_->window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    TKW_ENTER("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    return give(parent, core_->parent);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (HRESULT hr = enter("ICoreWebView2Controller::Close"); hr != S_OK) return hr;
    // Has no check for a closed view, so closing twice answers S_OK both times; the second close
    // returns at once.
    core_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    TKW_ENTER("ICoreWebView2Controller2::put_DefaultBackgroundColor",
              {{"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}});
    core_->background = color;
    InvalidateRect(core_->window, nullptr, FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    return give(color, core_->background);
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    TKW_ENTER("ICoreWebView2Controller4::put_AllowExternalDrop", {{"value", allow != FALSE}});
    allow_drop_ = allow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override {
    return give(allow, allow_drop_);
  }
#undef TKW_ENTER

 private:
  // Has to stay above view_: the constructor moves its argument in here and then builds the view
  // from this member.
  std::shared_ptr<Core> core_;
  View* view_;
  BOOL allow_drop_ = TRUE;
};

class Environment final : public Object<StubICoreWebView2Environment> {
 public:
  Environment(int id, std::string user_data)
      : Object("CoreWebView2Environment", {&IID_ICoreWebView2Environment}),
        id_(id),
        user_data_(std::move(user_data)) {}

  int id() const { return id_; }
  // Set when the browser process exits; from then on the environment makes no more controllers.
  bool closed = false;

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (HRESULT hr = enter("ICoreWebView2Environment::CreateCoreWebView2Controller"); hr != S_OK) {
      return hr;
    }
    if (closed) return kInvalidState;
    if (handler == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    auto core = std::make_shared<Core>();
    core->env = id_;
    core->environment = this;
    // The Core holds its environment from here until Core::close releases it, so the program may
    // drop its own reference while a view is open.
    AddRef();
    core->parent = parent;
    core->window = create_view_window(parent, core.get());
    cores_by_env()[id_].push_back(core);
    auto* controller = new Controller(core);
    handler->AddRef();
    // The controller is handed over in a later step, after this call has returned S_OK. The step
    // owns the reference from `new` and gives it up at the end, so a program that wants to keep
    // the controller must add one in its handler.
    post([handler, controller] {
      {
        InHandler in("CreateCoreWebView2Controller completion");
        handler->Invoke(S_OK, controller);
      }
      handler->Release();
      controller->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (HRESULT hr = enter("ICoreWebView2Environment::CreateWebResourceResponse",
                           {{"status", status}});
        hr != S_OK) {
      return hr;
    }
    // The new response's first reference goes straight to the caller.
    return give(response, new Response(content, status, narrow(reason), narrow(headers)));
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return give(version, co_string("120.0.0.0"));
  }

 private:
  int id_;
  std::string user_data_;
};

// Ends a view for good, either at the program's request or because its browser exited. Handlers,
// window and environment are let go here, while the Core itself stays until the view and
// controller are released, so that late calls still get an orderly refusal.
void Core::close() {
  if (closed) return;
  // Set before anything is released: releasing handlers or destroying the window can call back
  // into this view, and such calls must find it closed.
  closed = true;
  web_resource_requested.clear();
  web_message_received.clear();
  navigation_starting.clear();
  navigation_completed.clear();
  content_loading.clear();
  new_window_requested.clear();
  process_failed.clear();
  source_changed.clear();
  if (window != nullptr) {
    // The link to the Core is cut first, as DestroyWindow sends messages to the window procedure;
    // they then get the default handling instead of being reported as page input or focus changes.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    window = nullptr;
  }
  if (environment != nullptr) {
    environment->Release();
    environment = nullptr;
  }
  report({{"t", "closed"}, {"env", env}});
}

// ---- Environments waiting for their browser ----------------------------------

struct Pending {
  // Both pointers own a reference: the one the environment was created with, and one taken on the
  // handler. handle() releases them when the browser's answer arrives.
  Environment* environment;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler;
};

std::map<int, Pending>& pending_environments() {
  static auto* pending = new std::map<int, Pending>;
  return *pending;
}

std::map<int, Environment*>& environments() {  // weak: closed ones are dropped
  static auto* all = new std::map<int, Environment*>;
  return *all;
}

// ---- Messages from the test ----------------------------------------------------

void raise_failure(Core& core, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // With the view released there is no sender to pass, so the event is not raised.
  if (core.view == nullptr) return;
  auto* args = new FailedArgs(kind);
  core.process_failed.raise("ProcessFailed", static_cast<ICoreWebView2*>(core.view),
                            static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  args->Release();
}

// Reported again every few seconds while the renderer does not answer.
void repeat_unresponsive(std::weak_ptr<Core> weak) {
  // Each turn plans the next, so the program hears of it until the page answers, a new document
  // arrives or the view closes. It holds a weak pointer, so waiting does not keep the view alive.
  after(config().unresponsive_interval_ms, [weak] {
    auto core = weak.lock();
    if (!core || core->closed || !core->unresponsive) return;
    raise_failure(*core, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    repeat_unresponsive(weak);
  });
}

void on_request(Core& core, const json& m) {
  const long long req = m.value("req", 0LL);
  const std::string uri = m.value("uri", "");
  const auto context = context_of(m.value("context", "Other"));
  const std::wstring wide = widen(uri);
  bool matched = false;
  // One filter has to fit in both its context and its address pattern; the context of one and the
  // pattern of another do not add up to a match.
  for (const auto& [pattern, filter_context] : core.filters) {
    matched = matched || ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
                           filter_context == context) &&
                          wildcard_match(pattern, wide));
  }
  if (!matched || core.view == nullptr) {
    // Not the program's business: the test is told to let the request through, and `unanswered`
    // false says that no handler was at fault.
    report({{"t", "response"}, {"req", req}, {"pass", true}, {"unanswered", false}});
    return;
  }
  auto* args = new RequestArgs(req, uri, m.value("method", "GET"), context);
  core.web_resource_requested.raise("WebResourceRequested", static_cast<ICoreWebView2*>(core.view),
                                    static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  // Without a deferral the answer is due as soon as the handlers return. With one, the Release
  // below leaves the object to the deferral, which finishes it later.
  if (!args->deferred()) args->finish();
  args->Release();
}

void on_document(Core& core, const json& m) {
  // A message without a number counts on by one, and one without an address leaves the source as
  // it was.
  core.doc = m.value("doc", core.doc + 1);
  core.source = m.value("uri", core.source);
  // A new document means that the renderer answers again, so the repeated failure reports stop at
  // their next turn.
  core.unresponsive = false;
  const UINT64 nav = m.value("nav", 0ULL);
  if (core.view == nullptr) return;
  auto* loading = new ContentLoadingArgs(nav);
  core.content_loading.raise("ContentLoading", static_cast<ICoreWebView2*>(core.view),
                             static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading));
  loading->Release();
  // The ContentLoading handler may have closed or released the view, so this is checked again
  // before the second event.
  if (core.closed || core.view == nullptr) return;
  auto* done = new CompletedArgs(nav, true);
  core.navigation_completed.raise("NavigationCompleted", static_cast<ICoreWebView2*>(core.view),
                                  static_cast<ICoreWebView2NavigationCompletedEventArgs*>(done));
  done->Release();
}

}  // namespace

// What a user does to the program's windows, done from inside the process
// where the X server cannot be asked (a bare display has no window manager).
void desktop_action(const json& m) {
  const std::string action = m.value("action", "");
  if (action == "close_dialog" || action == "find_dialog") {
    const std::wstring title = widen(m.value("title", ""));
    // "#32770" is the window class Windows gives its dialogs; the title tells which one is meant.
    HWND dialog = FindWindowW(L"#32770", title.c_str());
    HWND owner = dialog != nullptr ? GetWindow(dialog, GW_OWNER) : nullptr;
    // Reported before the close is posted, so the record describes the dialog while it is still
    // there. `owned` tells whether it has an owner window.
    report({{"t", "desktop"}, {"action", action}, {"found", dialog != nullptr},
            {"owned", owner != nullptr}});
    if (dialog != nullptr && action == "close_dialog") PostMessageW(dialog, WM_CLOSE, 0, 0);
    return;
  }
  if (action == "choose_file") {
    // Types the path into the open dialog's file name box and presses Open.
    const std::wstring title = widen(m.value("title", ""));
    HWND dialog = FindWindowW(L"#32770", title.c_str());
    HWND edit = nullptr;
    if (dialog != nullptr) {
      EnumChildWindows(
          dialog,
          [](HWND child, LPARAM found) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            // Returning TRUE goes on to the next child. The search stops at the first visible edit
            // box, since a file dialog may contain hidden ones too.
            if (lstrcmpiW(cls, L"Edit") != 0 || !IsWindowVisible(child)) return TRUE;
            *reinterpret_cast<HWND*>(found) = child;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&edit));
    }
    HWND open = dialog != nullptr ? GetDlgItem(dialog, IDOK) : nullptr;
    const bool found = edit != nullptr && open != nullptr;
    if (found) {
      const std::wstring path = widen(m.value("path", ""));
      // Sent, not posted: the call returns once the text is in the box, so the local string stays
      // valid long enough and the path is there before Open is pressed. The click is posted, so
      // this function does not wait for what the dialog does with it.
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
      PostMessageW(open, BM_CLICK, 0, 0);
    }
    report({{"t", "desktop"}, {"action", action}, {"found", found}});
    return;
  }
  auto core = core_of(m.value("env", 0));
  // From here on the actions concern the program's top-level window, found by going up from the
  // parent it gave its view.
  HWND root = core && core->parent != nullptr ? GetAncestor(core->parent, GA_ROOT) : nullptr;
  if (root == nullptr) {
    report({{"t", "desktop"}, {"action", action}, {"found", false}});
    return;
  }
  // Remembered between messages, so there is at most one cover. A second "cover", or an "uncover"
  // with none up, changes nothing and just reports the state.
  static HWND cover = nullptr;
  if (action == "cover" && cover == nullptr) {
    // Another program's window over the whole of this one.
    RECT r;
    GetWindowRect(root, &r);
    // Ten pixels wider on each side: a window of 800 by 600 at (100,100) gets a cover of 820 by
    // 620 at (90,90).
    cover = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Static", L"cover",
                            WS_POPUP | WS_VISIBLE, r.left - 10, r.top - 10, r.right - r.left + 20,
                            r.bottom - r.top + 20, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  } else if (action == "uncover" && cover != nullptr) {
    DestroyWindow(cover);
    cover = nullptr;
  } else if (action == "close") {
    // Posted, so the program deals with it later, and the state reported below is still that of
    // the open window.
    PostMessageW(root, WM_CLOSE, 0, 0);
  } else if (action == "minimize") {
    ShowWindow(root, SW_MINIMIZE);
  } else if (action == "maximize") {
    ShowWindow(root, SW_MAXIMIZE);
  } else if (action == "restore") {
    ShowWindow(root, SW_RESTORE);
  } else if (action == "move") {
    RECT r;
    GetWindowRect(root, &r);
    SetWindowPos(root, nullptr, r.left + m.value("dx", 0), r.top + m.value("dy", 0), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Measured again after the action, so the report shows its effect. An action with no branch
  // above changes nothing and so serves to ask for the state.
  RECT r;
  GetWindowRect(root, &r);
  RECT view{};
  if (core->window != nullptr) GetWindowRect(core->window, &view);
  WINDOWPLACEMENT placement{};
  // GetWindowPlacement requires the length to be filled in first. Its normal rectangle is the
  // place the window goes back to, which the plain window rectangle does not show while it is
  // maximised or minimised.
  placement.length = sizeof placement;
  GetWindowPlacement(root, &placement);
  const RECT& normal = placement.rcNormalPosition;
  CURSORINFO cursor{};
  cursor.cbSize = sizeof cursor;
  GetCursorInfo(&cursor);
  report({{"t", "desktop"}, {"action", action}, {"found", true}, {"x", r.left}, {"y", r.top},
          {"width", r.right - r.left}, {"height", r.bottom - r.top},
          {"visible", IsWindowVisible(root) != FALSE}, {"iconic", IsIconic(root) != FALSE},
          {"zoomed", IsZoomed(root) != FALSE},
          {"topmost", (GetWindowLongPtrW(root, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0},
          {"placement", {{"show", placement.showCmd}, {"flags", placement.flags},
                         {"normal", {normal.left, normal.top, normal.right, normal.bottom}}}},
          {"cursor_shown", (cursor.flags & CURSOR_SHOWING) != 0},
          {"view", {{"x", view.left}, {"y", view.top}, {"width", view.right - view.left},
                    {"height", view.bottom - view.top}}}});
}

// Takes one message from the test and turns it into events for the program. Messages that need no
// open view come first; the rest look up the environment's first open view and are dropped without
// one, except a request, which still gets its answer.
void handle(const json& m, std::string payload) {
  const std::string t = m.value("t", "");
  const int env = m.value("env", 0);
  if (t == "stats") {
    report(stats());
    return;
  }
  if (t == "desktop") {
    desktop_action(m);
    return;
  }
  if (t == "env_ready") {
    auto it = pending_environments().find(env);
    if (it == pending_environments().end()) return;
    // Copied out and removed before the handler runs, so a second env_ready for the same number
    // finds nothing, and the handler is free to start another environment.
    Pending p = it->second;
    pending_environments().erase(it);
    const bool ok = m.value("ok", true);
    const HRESULT hr = ok ? S_OK : static_cast<HRESULT>(m.value("hr", static_cast<long long>(E_FAIL)));
    // Listed before the handler hears of it, so the entry is already there for anything the
    // handler sets off. A failed environment is not listed.
    if (ok) environments()[env] = p.environment;
    {
      InHandler in("CreateCoreWebView2EnvironmentWithOptions completion");
      p.handler->Invoke(hr, ok ? p.environment : nullptr);
    }
    p.handler->Release();
    // Gives up the reference from creation. The program keeps the environment if its handler took
    // one; after a failure nothing here holds it any longer.
    p.environment->Release();
    return;
  }
  if (t == "failed" && m.value("kind", "") == "browser_exited") {
    // Every view of that browser goes, then the environment is closed.
    for (auto& weak : cores_by_env()[env]) {
      auto core = weak.lock();
      if (!core || core->closed) continue;
      // The event goes first because close() releases the handlers that are to receive it.
      raise_failure(*core, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      core->close();
    }
    if (auto it = environments().find(env); it != environments().end()) {
      it->second->closed = true;
      environments().erase(it);
    }
    return;
  }
  auto core = core_of(env);
  if (!core) {
    if (t == "request") {
      // A request is answered even when its view is gone, by letting it pass, so the test is not
      // left waiting for it.
      report({{"t", "response"}, {"req", m.value("req", 0LL)}, {"pass", true}, {"unanswered", false}});
    }
    return;
  }
  if (t == "request") {
    on_request(*core, m);
  } else if (t == "message") {
    BOOL enabled = TRUE;
    // The program's own setting decides whether page messages get through; when it is off the
    // message is dropped with no event and no report.
    core->settings->get_IsWebMessageEnabled(&enabled);
    if (!enabled || core->view == nullptr) return;
    json value = json::parse(m.value("json", "null"), nullptr, false);
    auto* args = new MessageArgs(m.value("source", core->source), value);
    core->web_message_received.raise("WebMessageReceived", static_cast<ICoreWebView2*>(core->view),
                                     static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
    args->Release();
  } else if (t == "navigate") {
    if (core->view == nullptr) return;
    const UINT64 nav = m.value("nav", 0ULL);
    auto* args = new NavigationArgs(m.value("uri", ""), m.value("user", false), nav);
    core->navigation_starting.raise("NavigationStarting", static_cast<ICoreWebView2*>(core->view),
                                    static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    // The verdict goes back to the test with the navigation's number, read before the arguments
    // are released. Nothing is loaded from here.
    report({{"t", "navigation"}, {"nav", nav}, {"cancel", args->cancelled()}});
    args->Release();
  } else if (t == "document") {
    on_document(*core, m);
  } else if (t == "newwindow") {
    if (core->view == nullptr) return;
    auto* args = new NewWindowArgs(m.value("uri", ""), m.value("user", true));
    core->new_window_requested.raise("NewWindowRequested", static_cast<ICoreWebView2*>(core->view),
                                     static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    report({{"t", "newwindow"}, {"id", m.value("id", 0)}, {"handled", args->handled()},
            {"window", args->has_window()}});
    args->Release();
  } else if (t == "failed") {
    const std::string kind = m.value("kind", "");
    if (kind == "render_exited") {
      core->doc = -1;  // the runtime's error page
      raise_failure(*core, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    } else if (kind == "unresponsive") {
      // Set before the repeats are planned, since each of them checks it and ends the chain once
      // it is false.
      core->unresponsive = true;
      raise_failure(*core, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
      repeat_unresponsive(core);
    } else if (kind == "gpu_exited") {
      raise_failure(*core, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
    }
  } else if (t == "responsive") {
    core->unresponsive = false;
  } else if (t == "frame") {
    core->frame_width = m.value("width", 0);
    core->frame_height = m.value("height", 0);
    if (payload.size() != static_cast<std::size_t>(core->frame_width) * core->frame_height * 4) return;
    core->frame = std::move(payload);
    // Asks for a repaint without erasing; the pixels are drawn when WM_PAINT arrives.
    if (core->window != nullptr) InvalidateRect(core->window, nullptr, FALSE);
  }
}

}  // namespace standin

using namespace standin;

// The program's way to ask whether a runtime is there. The result is cleared first, so on failure
// the caller holds null and not an old pointer.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  if (!connect()) return kNoRuntime;
  *version = co_string("120.0.0.0");
  return S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  if (!connect()) return kNoRuntime;
  start_ui_thread();
  // The environment and its views belong to one UI thread. A call from another thread is recorded
  // and refused before anything is created.
  if (!on_ui_thread()) {
    breach("an environment was created on a second thread");
    return RPC_E_WRONG_THREAD;
  }
  static int next_env = 0;
  // Numbers start at 1 and tie the environment to the messages that carry `env`.
  const int id = ++next_env;
  auto* environment = new Environment(id, narrow(user_data));
  handler->AddRef();
  // Stored before the report below goes out, so the env_ready that answers it finds the entry.
  // S_OK here means only that the request was taken; the handler runs when that answer arrives.
  pending_environments()[id] = Pending{environment, handler};
  report({{"t", "env"}, {"env", id}, {"user_data", narrow(user_data)}});
  return S_OK;
}

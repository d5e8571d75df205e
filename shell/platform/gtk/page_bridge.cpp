#include "page_bridge.h"

#include <libsoup/soup.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>

#include "automation.h"
#include "bridge.h"
#include "identity.h"
#include "schemes.h"
#include "web_context.h"

namespace tkw::gtk {
namespace {

constexpr char kViewKey[] = "tkw-page-bridge";
constexpr char kKeyMarker[] = "__TOCKWELL_BRIDGE_KEY__";
// Far above any message of the page (a world-times list, a preference); a
// larger body is refused before it is read whole.
constexpr std::size_t kMaxMessageBytes = std::size_t{8} << 20;
// Events wait for the page's next request; a page that asks for none (hung,
// or gone for good) cannot make the queue grow without end.
constexpr std::size_t kMaxWaitingEvents = 256;

std::string random_key() {
  std::random_device source;  // the kernel's random source on Linux
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
    key += part;
  }
  return key;
}

std::string with_key(std::string text, const std::string& key) {
  for (auto at = text.find(kKeyMarker); at != std::string::npos;
       at = text.find(kKeyMarker, at + key.size())) {
    text.replace(at, sizeof kKeyMarker - 1, key);
  }
  return text;
}

SchemeResponse text_response(int status, std::string body, const char* type) {
  SchemeResponse r;
  r.status = status;
  r.content_type = type;
  r.headers = {{"Content-Type", r.content_type}, {"Cache-Control", "no-store"}};
  r.body = std::move(body);
  return r;
}

SchemeResponse refusal(int status, std::string text) {
  return text_response(status, std::move(text), "text/plain; charset=utf-8");
}

// The whole body, or why there is none: larger than a message can be (413)
// or unreadable (400). WebKit hands the body over from memory.
struct Body {
  std::string text;
  int refused = 0;  // the status to refuse with; 0: read whole
};

Body read_body(WebKitURISchemeRequest* request) {
  Body out;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return out;
  char buffer[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) {
      if (n < 0) out.refused = 400;
      break;
    }
    if (out.text.size() + static_cast<std::size_t>(n) > kMaxMessageBytes) {
      out.refused = 413;
      break;
    }
    out.text.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return out;
}

// WebKit leaves the Origin header out of a request to the document's own
// origin; one naming another origin (a frame of data: or about:) is refused.
bool from_app_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin == nullptr || std::string_view(origin) == identity::kAppOrigin;
}

// One call waiting for the core's answer. The core answers exactly once; a
// call dropped unanswered still gets a response, so the page's promise
// settles.
class PendingCall {
 public:
  explicit PendingCall(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingCall() {
    if (!answered_) finish_scheme_request(request_, refusal(500, "No answer."));
    g_object_unref(request_);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(Result<std::string> result) {
    if (answered_) return;
    answered_ = true;
    finish_scheme_request(request_, result ? text_response(200, std::move(result).value(),
                                                           "application/json; charset=utf-8")
                                           : refusal(400, result.error()));
  }

 private:
  WebKitURISchemeRequest* request_;
  bool answered_ = false;
};

}  // namespace

PageBridge::PageBridge() {
  std::string key = test_bridge_key();
  if (key.empty()) key = random_key();
  prefix_ = std::string(identity::kAppOrigin) + identity::kBridgePath + key + "/";
  content_ = webkit_user_content_manager_new();
  const std::string script = with_key(bridge_script(), key);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
}

PageBridge::~PageBridge() {
  attach(nullptr);
  g_object_unref(content_);
}

void PageBridge::attach(WebKitWebView* view) {
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_set_data(G_OBJECT(view_), kViewKey, nullptr);
    forget_document();
  }
  view_ = view;
  if (view_ != nullptr) {
    g_object_set_data(G_OBJECT(view_), kViewKey, this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  }
}

Status PageBridge::post(const std::string& message) {
  if (view_ == nullptr) return fail("The page is not loaded.");
  if (events_.size() == kMaxWaitingEvents) events_.pop_front();
  events_.push_back(message);
  send_events();
  return {};
}

bool PageBridge::serve(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string marker = std::string(identity::kAppOrigin) + identity::kBridgePath;
  if (uri.compare(0, marker.size(), marker) != 0) return false;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* self = view != nullptr
                   ? static_cast<PageBridge*>(g_object_get_data(G_OBJECT(view), kViewKey))
                   : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (self == nullptr || uri.compare(0, self->prefix_.size(), self->prefix_) != 0) {
    finish_scheme_request(request, refusal(404, "Not found."));
  } else if (method == nullptr || std::string_view(method) != "POST") {
    finish_scheme_request(request, refusal(405, "Not allowed."));
  } else if (!from_app_origin(request)) {
    // A document of another origin that had somehow learnt the key.
    finish_scheme_request(request, refusal(403, "Not allowed."));
  } else if (const std::string_view what = std::string_view(uri).substr(self->prefix_.size());
             what == "call") {
    self->call(request);
  } else if (what == "events") {
    self->wait_for_events(request);
  } else {
    finish_scheme_request(request, refusal(404, "Not found."));
  }
  return true;
}

void PageBridge::call(WebKitURISchemeRequest* request) {
  if (handler_ == nullptr) {
    finish_scheme_request(request, refusal(503, kNotReadyText));
    return;
  }
  Body body = read_body(request);
  if (body.refused != 0) {
    finish_scheme_request(request, refusal(body.refused, body.refused == 413
                                                             ? "The message is too large."
                                                             : "The message could not be read."));
    return;
  }
  const char* document = webkit_web_view_get_uri(view_);
  auto pending = std::make_shared<PendingCall>(request);
  handler_->on_page_message(document != nullptr ? document : "", body.text,
                            [pending](Result<std::string> result) {
                              pending->answer(std::move(result));
                            });
}

void PageBridge::wait_for_events(WebKitURISchemeRequest* request) {
  // One wait at a time: a newer one (the page asked again) replaces it.
  if (waiting_ != nullptr) end_wait("[]");
  waiting_ = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  send_events();
}

void PageBridge::send_events() {
  if (waiting_ == nullptr || events_.empty()) return;
  // Every event is one JSON text, so the list of them is JSON too.
  std::string body = "[";
  for (const std::string& event : events_) {
    if (body.size() > 1) body += ',';
    body += event;
  }
  body += ']';
  events_.clear();
  end_wait(std::move(body));
}

void PageBridge::end_wait(std::string events) {
  WebKitURISchemeRequest* request = waiting_;
  waiting_ = nullptr;
  finish_scheme_request(request, text_response(200, std::move(events), "application/json"));
  g_object_unref(request);
}

// A new document (or none): events meant for the old one are dropped, and
// its wait, if WebKit has not ended it already, is answered empty.
void PageBridge::forget_document() {
  events_.clear();
  if (waiting_ != nullptr) end_wait("[]");
}

void PageBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<PageBridge*>(self)->forget_document();
}

}  // namespace tkw::gtk

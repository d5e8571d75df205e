#include "page_bridge.h"

#include <memory>
#include <utility>

#include "bridge.h"
#include "identity.h"

namespace tkw::gtk {
namespace {

constexpr char kDeliver[] =
    "const bridge = window.__tockwellBridge;"
    "if (bridge) bridge.__receive(message);";

// One page message waiting for the core's answer. The core answers exactly
// once; a reply dropped unanswered still settles the page's promise.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_) webkit_script_message_reply_return_error_message(reply_, "No answer.");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The answer message goes back as text, for the script to parse: a
  // JSCValue object would reach the page with its members reordered.
  void answer(Result<std::string> result) {
    if (answered_) return;
    answered_ = true;
    if (!result) {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
      return;
    }
    JSCValue* value = jsc_value_new_string(context_, result.value().c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// The whole JavaScript string as UTF-8, embedded NULs included: a C string
// would end at the first NUL and hide what follows from the core's checks.
std::string string_bytes(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data != nullptr ? data : "", data != nullptr ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

}  // namespace

PageBridge::PageBridge() {
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, identity::kBridgeHandler, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") +
                             identity::kBridgeHandler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
}

PageBridge::~PageBridge() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
}

Status PageBridge::post(const std::string& message) {
  if (view_ == nullptr) return fail("The page is not loaded.");
  // The message travels as an argument, never spliced into script text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "message", "s", message.c_str());
  webkit_web_view_call_async_javascript_function(view_, kDeliver, -1, g_variant_dict_end(&args),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

gboolean PageBridge::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  if (self->handler_ == nullptr || self->view_ == nullptr) {
    webkit_script_message_reply_return_error_message(reply, kNotReadyText);
    return TRUE;
  }
  // Anything but a string is no message of the bridge's; the core refuses
  // the empty text like any other unreadable one.
  const std::string text = jsc_value_is_string(message) ? string_bytes(message) : std::string();
  const char* uri = webkit_web_view_get_uri(self->view_);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  self->handler_->on_page_message(uri != nullptr ? uri : "", text,
                                  [pending](Result<std::string> result) {
                                    pending->answer(std::move(result));
                                  });
  return TRUE;
}

}  // namespace tkw::gtk

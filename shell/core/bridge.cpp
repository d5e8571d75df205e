#include "bridge.h"

#include <utility>

#include "identity.h"
#include "text.h"

namespace tkw {

extern const char kBridgeScript[];  // generated from bridge.js

namespace {

using nlohmann::json;

// nlohmann escapes what JSON needs and keeps other UTF-8 as it is; replace
// keeps a stray invalid byte from throwing.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

DecodedRequest decode_request(std::string_view message) {
  DecodedRequest out;
  // A NUL would let a transport that reads C strings see a shorter text than
  // this parser; invalid UTF-8 cannot come from a page script at all.
  if (message.find('\0') != std::string_view::npos || !is_valid_utf8(message)) return out;
  const json doc = json::parse(message, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;

  const auto id = doc.find("id");
  if (id == doc.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > kMaxRequestId) {
    return out;
  }
  out.id = id->get<std::uint64_t>();

  const auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return out;

  json args = json::object();
  if (const auto it = doc.find("args"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) {
      out.call = fail(kInvalidArgumentsText);
      return out;
    }
    args = *it;
  }
  out.call = BridgeCall{cmd->get<std::string>(), std::move(args)};
  return out;
}

std::string answer_message(std::uint64_t id, const Result<std::string>& outcome) {
  std::string out = "{\"id\":" + std::to_string(id);
  if (outcome) {
    // The value is the command's own compact JSON, members in their order.
    out += ",\"ok\":true,\"value\":" + outcome.value();
  } else {
    out += ",\"ok\":false,\"error\":" + json_string(outcome.error());
  }
  return out + "}";
}

Result<std::string> event_message(std::string_view event, std::string_view payload_json) {
  if (!is_valid_utf8(event) || !is_valid_utf8(payload_json)) return fail(kEventNotUtf8Text);
  if (!json::accept(payload_json)) return fail("The event payload is not JSON.");
  return "{\"event\":" + json_string(event) + ",\"payload\":" + std::string(payload_json) + "}";
}

const char* bridge_script() { return kBridgeScript; }

bool is_app_document(std::string_view url) {
  const std::string_view origin(identity::kAppOrigin);
  return url.size() > origin.size() && url.substr(0, origin.size()) == origin &&
         url[origin.size()] == '/';
}

void receive_page_message(std::string_view document_url, std::string_view message,
                          const CommandDispatch& dispatch, PageReply reply) {
  DecodedRequest request = decode_request(message);
  if (!request.id) return reply(fail(kInvalidCallText));
  const std::uint64_t id = *request.id;
  // Checked at every call: only the application's own document may command.
  if (!is_app_document(document_url)) return reply(answer_message(id, fail(kNotTheAppText)));
  if (!request.call) return reply(answer_message(id, fail(request.call.error())));
  BridgeCall& call = request.call.value();
  dispatch(call.cmd, call.args, [id, reply = std::move(reply)](Result<std::string> outcome) {
    reply(answer_message(id, outcome));
  });
}

Status Window::emit(const std::string& event, const std::string& payload_json) {
  if (!exists()) return fail(kWindowClosedText);
  if (!is_app_document(document_url_impl())) return fail("The page is not the application.");
  auto message = event_message(event, payload_json);
  if (!message) return fail(message.error());
  return post_to_page_impl(message.value());
}

}  // namespace tkw

// The bridge protocol between the script injected into the page (bridge.js)
// and the shell. Every message is one JSON text, so any transport that moves
// strings carries it (WebKit custom-scheme requests, WebView2 web messages):
//
//   page -> shell   {"id":7,"cmd":"set_preference","args":{"key":"...","value":true}}
//   shell -> page   {"id":7,"ok":true,"value":<JSON>}
//                   {"id":7,"ok":false,"error":"<rejection text>"}
//                   {"event":"window:tray-hide-start","payload":<JSON>}
//
// The page's script matches answers to its requests by id; events carry none.
// Pure functions and a stateless receiver: any thread, but the commands the
// receiver dispatches run where dispatch_command says (UI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform.h"
#include "result.h"

namespace tkw {

inline constexpr char kInvalidCallText[] = "Invalid command call.";
inline constexpr char kInvalidArgumentsText[] = "Invalid arguments: expected a JSON object.";
inline constexpr char kNotTheAppText[] = "Command refused: the page is not the application.";
inline constexpr char kNotReadyText[] = "The application is still starting.";
inline constexpr char kEventNotUtf8Text[] = "The event is not valid UTF-8.";

// Ids stay exact in a JavaScript number up to 2^53 - 1.
inline constexpr std::uint64_t kMaxRequestId = (std::uint64_t{1} << 53) - 1;

struct BridgeCall {
  std::string cmd;
  nlohmann::json args;  // always an object
};

// A request after decoding: the id when one could be read (nullopt: nothing
// to answer to), and the call or the bridge's own rejection text.
struct DecodedRequest {
  std::optional<std::uint64_t> id;
  Result<BridgeCall> call = fail(kInvalidCallText);
};

DecodedRequest decode_request(std::string_view message);

// The answer message for request `id`: the command's compact JSON value, or
// its rejection text.
std::string answer_message(std::uint64_t id, const Result<std::string>& outcome);

// The event message; fails when the name or the payload is not valid UTF-8
// (WebKit and WebView2 both carry text only) or the payload is not JSON.
Result<std::string> event_message(std::string_view event, std::string_view payload_json);

// The script every backend injects into the main frame at document start,
// configured for this platform. NUL-terminated.
const char* bridge_script();

// True when `url` is a document of the application origin (origin + "/...").
bool is_app_document(std::string_view url);

// What a page message is answered with: the answer message to deliver to the
// page's bridge, or, when the request carried no usable id, a refusal text
// that a transport with its own reply channel (WebKit) rejects the call with
// and a transport without one (WebView2) drops.
using PageReply = std::function<void(Result<std::string>)>;

// Runs one command: `args` is an object; `reply` gets the compact JSON value
// or the rejection text, exactly once.
using CommandDispatch =
    std::function<void(const std::string& cmd, const nlohmann::json& args, CommandReply reply)>;

// Checks the sender's document, decodes the request, and dispatches it.
// `reply` runs exactly once, at once or when the command finishes.
void receive_page_message(std::string_view document_url, std::string_view message,
                          const CommandDispatch& dispatch, PageReply reply);

}  // namespace tkw

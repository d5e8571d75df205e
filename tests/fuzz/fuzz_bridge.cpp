// The bridge's reader of page messages on arbitrary bytes: a hostile page
// script can post any text. Nothing crashes; an id is only ever one a
// JavaScript number holds exactly; a decoded call always has an object for
// its arguments; and every answer the core would send back is valid JSON
// carrying that id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const tkw::DecodedRequest request = tkw::decode_request(message);
  if (!request.id) {
    FUZZ_REQUIRE(!request.call.ok(), "no call without an id");
    return 0;
  }
  FUZZ_REQUIRE(*request.id <= tkw::kMaxRequestId, "the id fits a JavaScript number");
  if (request.call) FUZZ_REQUIRE(request.call.value().args.is_object(), "arguments are an object");

  // Echo the decoded name back as a rejection, the worst text an answer carries.
  const std::string text = request.call ? request.call.value().cmd : request.call.error();
  const std::string answer = tkw::answer_message(*request.id, tkw::fail(text));
  const auto parsed = nlohmann::json::parse(answer, nullptr, false);
  FUZZ_REQUIRE(!parsed.is_discarded(), "the answer is JSON");
  FUZZ_REQUIRE(parsed["id"] == *request.id, "the answer carries the request's id");
  return 0;
}

// Strict JSON document reading shared by the file stores. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tkw {

// One JSON object with only space, tab, LF or CR around it. nullopt for a
// byte-order mark, invalid UTF-8, malformed JSON, trailing text or any other
// top-level value.
std::optional<nlohmann::json> parse_json_object(std::string_view text);

}  // namespace tkw

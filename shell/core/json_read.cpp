#include "json_read.h"

#include "text.h"

namespace tkw {

std::optional<nlohmann::json> parse_json_object(std::string_view text) {
  // The parser would skip a byte-order mark silently; the files have none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  // nlohmann's lexer takes a NUL byte for the end of input, which would let
  // "{...}\0junk" pass as a whole document. Raw NULs are never valid JSON.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                             /*ignore_comments=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

}  // namespace tkw

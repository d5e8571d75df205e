// The preferences reader on arbitrary file contents: it must never crash, and
// whatever it accepts must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = tkw::parse_preferences(text);
  if (text.starts_with("\xEF\xBB\xBF")) FUZZ_REQUIRE(!parsed, "a byte-order mark is refused");
  if (!parsed) return 0;

  const std::string written = tkw::format_preferences(*parsed);
  // The written form is the fixed 78 to 81 byte layout.
  FUZZ_REQUIRE(written.size() >= 78 && written.size() <= 81, "written size");
  FUZZ_REQUIRE(written.front() == '{' && written.back() == '}', "no final line break");
  const auto again = tkw::parse_preferences(written);
  FUZZ_REQUIRE(again && *again == *parsed, "what is written reads back the same");
  FUZZ_REQUIRE(tkw::format_preferences(*again) == written, "writing is stable");
  return 0;
}

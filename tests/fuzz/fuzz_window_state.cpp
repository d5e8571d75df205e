// The window-state reader on arbitrary file contents: it must never crash, and
// whatever it accepts must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = tkw::parse_window_state(text);
  if (text.starts_with("\xEF\xBB\xBF")) FUZZ_REQUIRE(!parsed, "a byte-order mark is refused");
  if (!parsed) return 0;

  const std::string written = tkw::format_window_state(*parsed);
  FUZZ_REQUIRE(written.starts_with("{\n  \"width\": ") && written.ends_with("\n}"), "layout");
  const auto again = tkw::parse_window_state(written);
  FUZZ_REQUIRE(again && *again == *parsed, "what is written reads back the same");
  FUZZ_REQUIRE(tkw::format_window_state(*again) == written, "writing is stable");
  return 0;
}

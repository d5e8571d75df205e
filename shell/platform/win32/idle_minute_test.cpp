#include <cstdlib>

#include "idle_minute.h"

namespace tkw::win32 {

// 100 ms to a real minute; anything else is a real minute.
std::chrono::milliseconds idle_minute() {
  constexpr std::chrono::milliseconds kMinute{60000};
  const char* text = std::getenv("TOCKWELL_TEST_MINUTE_MS");
  if (text == nullptr) return kMinute;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || ms < 100 || ms > 60000) return kMinute;
  return std::chrono::milliseconds(ms);
}

}  // namespace tkw::win32

/*
 * Reads the environment again on each call; an unset variable reaches test_idle_minute as null.
 */
#include <cstdlib>

#include "idle_minute.h"
#include "screen_saver.h"

namespace tkw::win32 {

std::chrono::milliseconds idle_minute() {
  return test_idle_minute(std::getenv("TOCKWELL_TEST_MINUTE_MS"));
}

}  // namespace tkw::win32

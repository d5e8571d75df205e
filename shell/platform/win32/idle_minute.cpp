/*
 * Returns a fixed 60000 ms, which no environment variable can change.
 */
#include "idle_minute.h"

namespace tkw::win32 {

std::chrono::milliseconds idle_minute() { return std::chrono::milliseconds(60000); }

}  // namespace tkw::win32

// A minute of idle time as the screen saver counts it. tockwell.exe links
// idle_minute.cpp (a real minute); the test program, built beside it and
// never shipped, links idle_minute_test.cpp, which takes a shorter one from
// TOCKWELL_TEST_MINUTE_MS so that its tests need not wait. Any thread.
#pragma once

#include <chrono>

namespace tkw::win32 {

std::chrono::milliseconds idle_minute();

}  // namespace tkw::win32

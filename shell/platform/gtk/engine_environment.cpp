#include "engine_environment.h"

#include <array>
#include <cstdlib>

namespace tkw::gtk {

namespace {

struct Switch {
  const char* name;
  const char* value;
  bool set_here = false;
};

// WebKit's memory pressure monitor reads /proc/meminfo and the cgroup limits
// one byte per system call every five seconds, in a thread of its own, for
// as long as the program runs: about a third of everything the program costs
// while it sits hidden in the tray, and a wake-up that never stops. What it
// would buy a clock is small: the web process's own check (web_context.cpp)
// still releases memory if the page ever grows past its limit.
std::array<Switch, 1> switches = {{{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"}}};

}  // namespace

void tune_engine_environment() {
  for (auto& entry : switches) {
    if (std::getenv(entry.name) != nullptr) continue;
    entry.set_here = setenv(entry.name, entry.value, 0) == 0;
  }
}

void strip_engine_environment(GAppLaunchContext* context) {
  for (const auto& entry : switches) {
    if (entry.set_here) g_app_launch_context_unsetenv(context, entry.name);
  }
}

}  // namespace tkw::gtk

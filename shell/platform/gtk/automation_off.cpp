// Release builds: no inspector, whatever the environment says.
#include <cstdlib>

#include "automation.h"

namespace tkw::gtk {

bool automation_built_in() { return false; }

std::string test_bridge_key() { return {}; }

std::unique_ptr<Automation> automation_for_this_run(int, const char* const*) {
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return nullptr;
}

}  // namespace tkw::gtk

// Release builds: no inspector, whatever the environment says.
#include <cstdlib>

#include "automation.h"

namespace tkw::gtk {

std::unique_ptr<Automation> automation_for_this_run(int, const char* const*) {
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return nullptr;
}

}  // namespace tkw::gtk

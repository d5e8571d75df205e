// WebKit's process-wide switches that are set through the environment. They
// are set once at start-up, before anything starts WebKit, so its own
// processes inherit them; programs started for the user (a browser for a
// link) get the environment without them.
#pragma once

#include <gio/gio.h>

namespace tkw::gtk {

// Sets the switches this program wants, leaving any the user set alone.
void tune_engine_environment();

// Removes from `context` the switches that tune_engine_environment() set.
void strip_engine_environment(GAppLaunchContext* context);

}  // namespace tkw::gtk

// The Linux tray icon: a StatusNotifierItem (with a dbusmenu menu) when a
// StatusNotifierWatcher is on the session bus, an XEmbed status icon
// otherwise, switching as watchers come and go. Hidden means the item's
// Status "Passive" (and an unmapped status icon): the icon is never
// re-created.
//
// Threading: create, use and destroy the tray on the UI thread (the GTK main
// loop); both callbacks of TrayConfig run there. The tray talks to the bus
// and the tray host asynchronously, so host_available() turns true a few
// main-loop turns after create() / set_visible(true), once a host answers.
#pragma once

#include <memory>

#include "platform.h"

namespace tkw::gtk {

std::unique_ptr<Tray> make_tray();

}  // namespace tkw::gtk

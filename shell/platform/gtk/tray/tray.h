// The Linux tray icon: a StatusNotifierItem (with a dbusmenu menu) when a
// StatusNotifierWatcher is on the session bus, an XEmbed status icon
// otherwise. UI thread only.
#pragma once

#include <memory>

#include "platform.h"

namespace tkw::gtk {

std::unique_ptr<Tray> make_tray();

}  // namespace tkw::gtk

// How long the user has left the desktop alone, from whichever source the
// session offers: GNOME's idle monitor on the session bus, the X server's
// screen saver extension, or the Wayland compositor's idle notifications
// (ext-idle-notify-v1, or the older org_kde_kwin_idle that KDE and wlroots
// compositors before ext-idle-notify speak). UI thread only.
#pragma once

#include <gdk/gdk.h>

#include <memory>
#include <string_view>

#include "platform.h"

namespace tkw::gtk {

enum class IdleSource { None, MutterIdleMonitor, X11ScreenSaver, ExtIdleNotify, KdeIdle };

const char* idle_source_name(IdleSource source);

inline constexpr char kNoIdleSourceText[] =
    "This desktop does not tell programs how long it has been left alone.";

class DesktopIdleWatch : public IdleWatch {
 public:
  virtual IdleSource source() const = 0;
};

// The watch for `display` in a session whose XDG_CURRENT_DESKTOP is
// `current_desktop` (GNOME's own monitor comes first on GNOME: it knows
// about input that neither X nor the compositor protocols see, such as
// remote sessions). Never null; without a source its start() fails and
// unavailable_reason() says why.
std::unique_ptr<DesktopIdleWatch> make_idle_watch(GdkDisplay* display,
                                                  std::string_view current_desktop);

}  // namespace tkw::gtk

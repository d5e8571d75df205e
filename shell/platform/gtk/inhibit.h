// Keeps the screen awake through the session bus: the screen saver's
// org.freedesktop.ScreenSaver.Inhibit (X11 desktops, KDE, Xfce) or the desktop
// portal's org.freedesktop.portal.Inhibit with the idle flag (GNOME, Flatpak
// and Snap sandboxes). The first route the desktop answers wins; a desktop
// that offers neither is left alone, silently. UI thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace tkw::gtk {

enum class InhibitRoute { ScreenSaver, Portal };

// True when a colon-separated XDG_CURRENT_DESKTOP list names GNOME.
bool names_gnome(std::string_view desktops);

// The routes to try, in order, for a desktop named by XDG_CURRENT_DESKTOP (a
// colon-separated list) and whether the program runs in a sandbox.
std::vector<InhibitRoute> inhibit_routes(std::string_view current_desktop, bool sandboxed);

class BusScreenInhibitor final : public ScreenInhibitor {
 public:
  // `application` names the program to the screen saver; `routes` as above.
  BusScreenInhibitor(std::string application, std::vector<InhibitRoute> routes);
  // Lets go of a held request and flushes it out before the program ends.
  ~BusScreenInhibitor() override;
  BusScreenInhibitor(const BusScreenInhibitor&) = delete;
  BusScreenInhibitor& operator=(const BusScreenInhibitor&) = delete;

  Status inhibit(const std::string& reason) override;
  void release() override;

  // True once the desktop has granted the request (not while it is asked).
  bool holding() const { return held_.has_value(); }

 private:
  struct Held {
    InhibitRoute route;
    std::uint32_t cookie = 0;  // ScreenSaver
    std::string handle;        // Portal: the request object to close
  };

  void ask(std::size_t route_index);
  static void on_reply(GObject* source, GAsyncResult* result, gpointer self);
  void let_go(const Held& held);

  std::string application_;
  std::vector<InhibitRoute> routes_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string reason_;
  bool wanted_ = false;
  bool asking_ = false;
  std::size_t asking_route_ = 0;
  std::optional<Held> held_;
};

// XDG_CURRENT_DESKTOP and the sandbox markers of this process.
std::vector<InhibitRoute> inhibit_routes_for_this_session();

}  // namespace tkw::gtk

// The XEmbed fallback: a GtkStatusIcon (deprecated in GTK 3, and the only
// icon an XEmbed system tray can show) plus a GtkMenu for the secondary
// button. Needs an X11 display. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace tkw::gtk {

// The tray menu as a GtkMenu; shared by the XEmbed icon and by hosts that
// ask the item to show its own menu (ContextMenu).
class PopupMenu {
 public:
  PopupMenu(const std::vector<TrayMenuItem>& items,
            std::function<void(const std::string& id)> on_item);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // At the pointer of the triggering button event.
  void popup(const GdkEvent* trigger);
  // At a root-window position, for requests that come without an event.
  void popup_at(int x, int y);

 private:
  struct Slot {
    PopupMenu* menu;
    std::string id;
  };
  GtkWidget* menu_ = nullptr;
  std::function<void(const std::string&)> on_item_;
  std::vector<std::unique_ptr<Slot>> slots_;
  int x_ = 0;
  int y_ = 0;
};

// Shown for as long as it exists: hiding the icon means destroying it.
// GTK 3's status icon prints "gdk_window_thaw_toplevel_updates" criticals
// whenever a hidden icon is made visible and its plug docks (also when it
// was built hidden and shown at once); an icon built visible docks cleanly,
// also into a tray that only starts later.
class StatusIcon {
 public:
  StatusIcon(const TrayConfig& config, PopupMenu* menu, std::function<void()> on_click);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  bool embedded() const;

 private:
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);

  GtkStatusIcon* icon_ = nullptr;
  PopupMenu* menu_;
  std::function<void()> on_click_;
  guint pressed_ = 0;  // button of the press that a release completes
};

}  // namespace tkw::gtk

#include "status_icon.h"

#include <utility>

namespace tkw::gtk {

PopupMenu::PopupMenu(const std::vector<TrayMenuItem>& items,
                     std::function<void(const std::string& id)> on_item)
    : menu_(gtk_menu_new()), on_item_(std::move(on_item)) {
  g_object_ref_sink(menu_);
  for (const TrayMenuItem& entry : items) {
    GtkWidget* widget = nullptr;
    if (entry.separator()) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_widget_set_sensitive(widget, entry.enabled);
      auto slot = std::make_unique<Slot>(Slot{this, entry.id});
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* s = static_cast<Slot*>(data);
                         if (s->menu->on_item_) s->menu->on_item_(s->id);
                       }),
                       slot.get());
      slots_.push_back(std::move(slot));
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
}

PopupMenu::~PopupMenu() {
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void PopupMenu::popup(const GdkEvent* trigger) {
  gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
}

void PopupMenu::popup_at(int x, int y) {
  x_ = x;
  y_ = y;
  // gtk_menu_popup_at_pointer() needs a trigger event; a D-Bus request has
  // none, only root coordinates, which the old positioning call takes as is.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(
      GTK_MENU(menu_), nullptr, nullptr,
      [](GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer self) {
        auto* m = static_cast<PopupMenu*>(self);
        *x = m->x_;
        *y = m->y_;
        *push_in = TRUE;
      },
      this, 0, gtk_get_current_event_time());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

StatusIcon::StatusIcon(const TrayConfig& config, PopupMenu* menu, std::function<void()> on_click)
    : menu_(menu), on_click_(std::move(on_click)) {
  const TrayIconImage& image = config.icon;
  GBytes* bytes = g_bytes_new(image.rgba, static_cast<gsize>(image.width) * image.height * 4);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // Built visible: it docks as soon as a tray is there (see the header).
  // No gtk_status_icon_set_name(): it only sets WM_CLASS on the realized
  // plug, and is known to draw Gdk-CRITICALs from the update freezing
  // (xfce4-terminal commit eff5e2d).
  icon_ = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", TRUE, "pixbuf", pixbuf,
                                       "title", config.tooltip.c_str(), nullptr));
  gtk_status_icon_set_tooltip_text(icon_, config.tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pixbuf);

  g_signal_connect(icon_, "button-press-event", G_CALLBACK(&StatusIcon::on_press), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&StatusIcon::on_release), this);
}

StatusIcon::~StatusIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon_, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon_);
}

bool StatusIcon::embedded() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_is_embedded(icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// GtkStatusIcon emits "activate" and "popup-menu" on the press. The click
// and the menu belong to the release, so both presses are taken here and the
// release decides.
gboolean StatusIcon::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* s = static_cast<StatusIcon*>(self);
  if (event->button != GDK_BUTTON_PRIMARY && event->button != GDK_BUTTON_SECONDARY) return FALSE;
  // Double and triple presses are not clicks of their own.
  if (event->type == GDK_BUTTON_PRESS) s->pressed_ = event->button;
  return TRUE;
}

gboolean StatusIcon::on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* s = static_cast<StatusIcon*>(self);
  if (event->button != s->pressed_) return FALSE;
  s->pressed_ = 0;
  if (event->button == GDK_BUTTON_PRIMARY) {
    // The click may hide the icon, which destroys this object: call a copy.
    std::function<void()> click = s->on_click_;
    if (click) click();
  } else if (s->menu_) {
    s->menu_->popup(reinterpret_cast<GdkEvent*>(event));
  }
  return TRUE;
}

}  // namespace tkw::gtk

#include "tray.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "sni_item.h"
#include "status_icon.h"

namespace tkw::gtk {
namespace {

// The icon lives on a StatusNotifierItem while a watcher is on the bus and
// on an XEmbed status icon otherwise; the two swap as watchers come and go
// (a panel restart, a tray extension switched on later).
class GtkTray final : public Tray {
 public:
  ~GtkTray() override {
    // Menus and icons call back into config_ handlers; drop them first.
    status_icon_.reset();
    sni_.reset();
    popup_.reset();
  }

  Status create(TrayConfig config) override {
    if (created_) return fail("The tray icon already exists.");
    const TrayIconImage icon = config.icon;
    if (icon.rgba == nullptr || icon.width <= 0 || icon.height <= 0)
      return fail("The tray icon has no image.");
    config_ = std::move(config);
    // The fallback icon may be built long after this call: keep the pixels.
    const std::size_t bytes = static_cast<std::size_t>(icon.width) * icon.height * 4;
    icon_pixels_.assign(icon.rgba, icon.rgba + bytes);
    config_.icon.rgba = icon_pixels_.data();

    const bool display = gdk_display_get_default() != nullptr;
    if (display) {
      popup_ = std::make_unique<PopupMenu>(config_.menu,
                                           [this](const std::string& id) { menu_item(id); });
    }

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    std::string bus_error;
    if (bus) {
      SniItem::Callbacks callbacks{
          [this] { click(); },
          [this](int x, int y) {
            if (popup_) popup_->popup_at(x, y);
          },
          [this](const std::string& id) { menu_item(id); },
          [this] { place(); },
      };
      auto item = SniItem::create(bus, config_, std::move(callbacks));
      g_object_unref(bus);
      if (item) {
        sni_ = std::move(item.value());
      } else {
        bus_error = item.error();
      }
    } else {
      bus_error = error->message;
      g_clear_error(&error);
    }

    if (!sni_ && !display) {
      return fail("No session bus and no display for the tray icon: " + bus_error);
    }
    created_ = true;
    place();
    return {};
  }

  bool exists() const override { return created_; }

  Status set_visible(bool visible) override {
    if (!created_) return fail("The tray icon does not exist.");
    visible_ = visible;
    place();
    return {};
  }

  bool host_available() const override {
    if (sni_ && sni_->usable()) return sni_->host_registered();
    return status_icon_ && status_icon_->embedded();
  }

 private:
  // Puts the icon where it can be seen: on the item while a watcher takes
  // it, else on the XEmbed icon. The item always exists (hosts may appear
  // at any time) and is Passive whenever the icon is hidden or shown by the
  // fallback, so that a watcher arriving later takes over cleanly.
  void place() {
    if (!created_) return;
    const bool on_item = sni_ && sni_->usable();
    if (sni_) sni_->set_active(visible_ && on_item);
    const bool fallback = visible_ && !on_item;
    if (fallback && !status_icon_ && popup_) {
      status_icon_ = std::make_unique<StatusIcon>(config_, popup_.get(), [this] { click(); });
    } else if (!fallback) {
      status_icon_.reset();  // a status icon is only ever shown once (status_icon.h)
    }
  }

  void click() {
    if (config_.on_primary_click) config_.on_primary_click();
  }

  void menu_item(const std::string& id) {
    if (config_.on_menu_item) config_.on_menu_item(id);
  }

  TrayConfig config_;
  std::vector<std::uint8_t> icon_pixels_;
  bool created_ = false;
  bool visible_ = false;
  std::unique_ptr<PopupMenu> popup_;
  std::unique_ptr<SniItem> sni_;
  std::unique_ptr<StatusIcon> status_icon_;
};

}  // namespace

std::unique_ptr<Tray> make_tray() { return std::make_unique<GtkTray>(); }

}  // namespace tkw::gtk

// A StatusNotifierItem on the session bus, with its menu exported as a
// dbusmenu. The item owns org.kde.StatusNotifierItem-<pid>-<n>, registers with
// whatever org.kde.StatusNotifierWatcher is on the bus, and registers again
// each time a watcher appears. UI thread only: every callback below runs from
// the GLib main context that was current when the item was created.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace tkw::gtk {

// IconPixmap rows: ARGB32 in network byte order, as the item protocol wants.
std::vector<std::uint8_t> argb32_from_rgba(const TrayIconImage& icon);

class SniItem {
 public:
  struct Callbacks {
    std::function<void()> activate;                  // Activate(x, y)
    std::function<void(int x, int y)> context_menu;  // ContextMenu(x, y)
    std::function<void(const std::string& id)> menu_item;
    std::function<void()> state_changed;  // watcher, registration or host changed
  };

  // Exports the item and its menu on `bus`. The watcher's presence is known
  // when this returns; registration completes later, in the main loop.
  static Result<std::unique_ptr<SniItem>> create(GDBusConnection* bus, const TrayConfig& config,
                                                 Callbacks callbacks);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // "Active" or "Passive"; hosts show only active items.
  void set_active(bool active);

  const std::string& bus_name() const { return bus_name_; }
  // A watcher owns its name and nothing has gone wrong with us: the icon
  // belongs on the item, not on a fallback.
  bool usable() const {
    return !watcher_owner_.empty() && name_state_ != NameState::Lost && !register_failed_;
  }
  bool registered() const { return registered_; }
  bool host_registered() const { return registered_ && host_registered_; }

 private:
  enum class NameState { Pending, Owned, Lost };

  SniItem(GDBusConnection* bus, const TrayConfig& config, Callbacks callbacks);
  Status export_item();
  void export_menu(const TrayConfig& config);

  struct Pending;
  void call_watcher(const char* interface, const char* method, GVariant* params,
                    const GVariantType* reply_type,
                    void (SniItem::*handle)(GVariant* reply, GError* error, unsigned generation));
  void try_register();
  void on_registered(GVariant* reply, GError* error, unsigned generation);
  void query_host();
  void on_host_reply(GVariant* reply, GError* error, unsigned generation);
  void watcher_appeared(const char* owner);
  void watcher_vanished();
  void notify() const;

  GVariant* property(const char* name) const;
  void method_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation);

  static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* params,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError**, gpointer self);

  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  Callbacks callbacks_;

  std::string id_;
  std::string title_;
  int icon_width_ = 0;
  int icon_height_ = 0;
  std::vector<std::uint8_t> icon_argb_;
  bool active_ = false;

  std::string bus_name_;
  guint object_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  guint host_signal_ids_[2] = {0, 0};
  NameState name_state_ = NameState::Pending;
  std::string watcher_owner_;  // unique name of the watcher; empty: none
  unsigned generation_ = 0;    // bumped whenever the watcher comes or goes
  bool registering_ = false;
  bool register_failed_ = false;
  bool registered_ = false;
  bool host_registered_ = false;

  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  struct MenuSlot {
    SniItem* item;
    DbusmenuMenuitem* entry;  // kept alive by menu_root_
    std::string id;
    bool enabled;
  };
  std::vector<std::unique_ptr<MenuSlot>> menu_slots_;
};

}  // namespace tkw::gtk

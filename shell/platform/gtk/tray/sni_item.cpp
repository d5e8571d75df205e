/*
 * Puts a tray icon and its menu on the session bus and keeps it registered with whichever watcher
 * is running. create exports the object and menu, claims a bus name and starts watching for the
 * watcher; try_register goes ahead once the name is owned and a watcher is known, in whichever
 * order these happen. A successful registration leads to query_host, which asks whether a host is
 * there to show the icon. Watcher calls are asynchronous and carry generation_, so answers from an
 * earlier watcher are recognised. Changes of state reach the owner through notify, and host
 * requests arrive at property and method_call.
 */
#include "sni_item.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace tkw::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// The Menu property gives hosts this path and export_menu serves the menu there, so both must use
// the same constant.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before they reach on_method_call, and
// property must return exactly the type declared here for each name.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="u" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed on first use and kept for the life of the process, shared by all items. The XML must stay
// well-formed and hold the item interface first, as both are taken for granted here.
GDBusInterfaceInfo* item_interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// Each item in a process needs its own bus name; hosts key items by it.
int next_item_number() {
  static std::atomic<int> counter{0};
  return ++counter;
}

// Builds the protocol's list of images with one entry, or none when argb is empty. Otherwise argb
// must hold width * height * 4 bytes. The result is a floating reference for the caller to pass
// on.
GVariant* pixmaps(int width, int height, const std::vector<std::uint8_t>& argb) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!argb.empty()) {
    // The bytes are copied into the variant, and the @ in the format below inserts that variant as
    // it is and takes over its floating reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() { return pixmaps(0, 0, {}); }

// Labels go out with GTK mnemonic syntax: a literal underscore is doubled.
std::string escape_mnemonic(const std::string& label) {
  // For example, "save_as" goes out as "save__as"; a single underscore would be taken as marking
  // the access key.
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Copies the message and leaves the error itself for the caller to free.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  return text;
}

}  // namespace

// Moves alpha to the front of each pixel: the bytes 10 20 30 FF become FF 10 20 30. Working byte
// by byte gives the same order on any machine. A missing image or a size of zero or less gives an
// empty vector, which pixmaps sends as an empty list. The source must be packed, with no padding
// between rows.
std::vector<std::uint8_t> argb32_from_rgba(const TrayIconImage& icon) {
  std::vector<std::uint8_t> out;
  if (icon.rgba == nullptr || icon.width <= 0 || icon.height <= 0) return out;
  // The cast comes before the multiplication so that the product is not computed in int.
  const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
  out.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = icon.rgba + i * 4;
    std::uint8_t* q = out.data() + i * 4;
    q[0] = p[3];
    q[1] = p[0];
    q[2] = p[1];
    q[3] = p[2];
  }
  return out;
}

// Takes its own reference to the bus and converts the icon at once, so neither config nor its
// pixels are needed for the icon later. Nothing is on the bus yet.
SniItem::SniItem(GDBusConnection* bus, const TrayConfig& config, Callbacks callbacks)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      cancellable_(g_cancellable_new()),
      callbacks_(std::move(callbacks)),
      id_(config.id),
      title_(config.tooltip),
      icon_width_(config.icon.width),
      icon_height_(config.icon.height),
      icon_argb_(argb32_from_rgba(config.icon)) {}

// The object and its menu are exported before the name is claimed, so whoever sees the name finds
// them in place. The GLib callbacks hold the raw item pointer, which stays the same when the
// unique_ptr is handed to the caller; the destructor removes them. On an early failure that same
// destructor undoes what was done so far, going by which ids are set.
Result<std::unique_ptr<SniItem>> SniItem::create(GDBusConnection* bus, const TrayConfig& config,
                                                 Callbacks callbacks) {
  std::unique_ptr<SniItem> item(new SniItem(bus, config, std::move(callbacks)));
  if (Status exported = item->export_item(); !exported) return fail(exported.error());
  item->export_menu(config);

  // Process 1234 gets org.kde.StatusNotifierItem-1234-1 for its first item and ends in -2 for its
  // second.
  item->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                    std::to_string(next_item_number());
  // Without queueing, a name that is already taken is reported as lost straight away, which makes
  // usable false, instead of leaving the item waiting for it.
  item->own_id_ = g_bus_own_name_on_connection(
      bus, item->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer self) {
        auto* it = static_cast<SniItem*>(self);
        it->name_state_ = NameState::Owned;
        it->try_register();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        auto* it = static_cast<SniItem*>(self);
        it->name_state_ = NameState::Lost;
        it->registered_ = false;
        it->notify();
      },
      item.get(), nullptr);

  // Decide now whether a watcher exists, so the caller can pick the
  // fallback before the first main-loop turn; the watch below follows it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  // No reply, whether nobody owns the name or the 2000 ms ran out, leaves watcher_owner_ empty
  // until the watch below reports an owner.
  if (reply) {
    const char* owner = nullptr;
    // The & borrows the string from reply, so it must be copied before the unref.
    g_variant_get(reply, "(&s)", &owner);
    item->watcher_owner_ = owner;
    g_variant_unref(reply);
  }

  item->watch_id_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* owner, gpointer self) {
        static_cast<SniItem*>(self)->watcher_appeared(owner);
      },
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<SniItem*>(self)->watcher_vanished();
      },
      item.get(), nullptr);

  // Both signals lead to the same query: one host leaving does not tell whether another remains,
  // so the watcher's property is read afresh.
  for (int i = 0; i < 2; ++i) {
    item->host_signal_ids_[i] = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherInterface,
        i == 0 ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer self) { static_cast<SniItem*>(self)->query_host(); },
        item.get(), nullptr);
  }
  return item;
}

// Everything that could call back into the item is cut off before the objects it uses are
// released. Ids that are still 0 were never set up and are skipped.
SniItem::~SniItem() {
  g_cancellable_cancel(cancellable_);
  for (guint id : host_signal_ids_) {
    if (id) g_dbus_connection_signal_unsubscribe(bus_, id);
  }
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (own_id_) g_bus_unown_name(own_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  // The server may still hold entries for a queued event; it must not
  // reach this item any more.
  for (const auto& slot : menu_slots_)
    g_signal_handlers_disconnect_by_data(slot->entry, slot.get());
  if (menu_server_) g_object_unref(menu_server_);
  if (menu_root_) g_object_unref(menu_root_);
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

// The object carries this as its user data, which is how the static handlers find the item; the
// destructor unregisters it.
Status SniItem::export_item() {
  static const GDBusInterfaceVTable vtable = {
      &SniItem::on_method_call, &SniItem::on_get_property, nullptr, {}};
  GError* error = nullptr;
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface_info(), &vtable,
                                                 this, nullptr, &error);
  // An id of 0 is GDBus's sign of failure, and create then gives up on the whole item.
  if (object_id_ == 0) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

// libdbusmenu-glib exports on the shared session connection, the same one the
// item lives on, so the Menu path below resolves against our bus name.
void SniItem::export_menu(const TrayConfig& config) {
  // Builds the menu once from config as a flat list under one root. Separators get no slot, as
  // there is nothing to activate.
  menu_root_ = dbusmenu_menuitem_new();
  for (const TrayMenuItem& entry : config.menu) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    if (entry.separator()) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL,
                                     escape_mnemonic(entry.label).c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      // The signal handler keeps the slot's address, so each slot is allocated on its own; a
      // vector of plain slots would move them as it grows.
      auto slot = std::make_unique<MenuSlot>(MenuSlot{this, mi, entry.id, entry.enabled});
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                         auto* s = static_cast<MenuSlot*>(data);
                         // The check is made here as well, since a host may still send an event
                         // for an entry shown as disabled.
                         if (s->enabled && s->item->callbacks_.menu_item)
                           s->item->callbacks_.menu_item(s->id);
                       }),
                       slot.get());
      menu_slots_.push_back(std::move(slot));
    }
    // The root takes its own reference, so after the unref it alone keeps the entry alive.
    dbusmenu_menuitem_child_append(menu_root_, mi);
    g_object_unref(mi);
  }
  menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_server_, menu_root_);
}

// Changes active_ before sending the signal, so a host that reads Status in answer gets the new
// value. Items start passive, so set_active(false) on a new item sends nothing.
void SniItem::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewStatus",
                                g_variant_new("(s)", active ? "Active" : "Passive"), nullptr);
}

void SniItem::watcher_appeared(const char* owner) {
  // The watch also reports the watcher found at start-up; only a new owner
  // is a new watcher that needs a registration of its own.
  if (watcher_owner_ == owner) return;
  // Answers to calls made before this point now count as stale.
  ++generation_;
  watcher_owner_ = owner;
  registered_ = false;
  host_registered_ = false;
  register_failed_ = false;
  try_register();
  notify();
}

// register_failed_ can stay as it is: with no owner usable is false anyway, and watcher_appeared
// clears it for the next watcher.
void SniItem::watcher_vanished() {
  ++generation_;
  watcher_owner_.clear();
  registered_ = false;
  host_registered_ = false;
  notify();
}

// Async replies may outlive the item: the cancellable is cancelled in the
// destructor, and a cancelled reply never touches the item.
struct SniItem::Pending {
  SniItem* item;
  unsigned generation;
  void (SniItem::*handle)(GVariant* reply, GError* error, unsigned generation);
};

// Sends one call to the watcher and later passes the outcome to handle, along with the generation
// in force when it was sent. Exactly one of reply and error is set by then; both are freed after
// the handler returns, so it must not keep them.
void SniItem::call_watcher(const char* interface, const char* method, GVariant* params,
                           const GVariantType* reply_type,
                           void (SniItem::*handle)(GVariant*, GError*, unsigned)) {
  auto* pending = new Pending{this, generation_, handle};
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, interface, method, params, reply_type,
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Taking ownership first frees the record on the cancelled path too.
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
          (p->item->*(p->handle))(reply, error, p->generation);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
      },
      pending);
}

// Can be called at any time: it does nothing until the name is owned and a watcher is known, and
// registering_ keeps a second request from going out while one is pending.
void SniItem::try_register() {
  if (name_state_ != NameState::Owned || watcher_owner_.empty() || registered_ || registering_)
    return;
  registering_ = true;
  call_watcher(kWatcherInterface, "RegisterStatusNotifierItem",
               g_variant_new("(s)", bus_name_.c_str()), nullptr, &SniItem::on_registered);
}

void SniItem::on_registered(GVariant* reply, GError*, unsigned generation) {
  registering_ = false;
  // Say a request left in generation 1, the watcher vanished (2) and a new one appeared (3). The
  // attempt made then was held back by registering_, so this late answer, 1 against 3, has to
  // start it again.
  if (generation != generation_) {
    // The watcher we asked is gone; ask the current one, if any.
    try_register();
    return;
  }
  // Success carries no values but still gives a non-null reply; null means the call failed.
  if (reply) {
    registered_ = true;
    query_host();
  } else {
    // A watcher that refuses the item will not show it.
    register_failed_ = true;
  }
  notify();
}

// Asks only once registered, because host_registered counts for nothing before that; on_registered
// calls this again when the time comes.
void SniItem::query_host() {
  if (!registered_) return;
  call_watcher("org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
               G_VARIANT_TYPE("(v)"), &SniItem::on_host_reply);
}

void SniItem::on_host_reply(GVariant* reply, GError*, unsigned generation) {
  // The watcher may have changed or gone while the query was under way, and its answer must not be
  // put down to the present one.
  if (generation != generation_ || !registered_) return;
  bool host = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The property comes wrapped in a variant of any type, so the type is checked before the value
    // is read as a boolean. A failed or odd answer counts as no host.
    host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
  }
  // Both host signals end up here, often with the same answer, so the owner is told only of a
  // change.
  if (host != host_registered_) {
    host_registered_ = host;
    notify();
  }
}

void SniItem::notify() const {
  if (callbacks_.state_changed) callbacks_.state_changed();
}

// Each value is built anew as a floating reference, which GDBus takes over. Status and the rest
// therefore reflect the item at the moment of the read.
GVariant* SniItem::property(const char* name) const {
  const std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(id_.c_str());
  if (n == "Title") return g_variant_new_string(title_.c_str());
  if (n == "Status") return g_variant_new_string(active_ ? "Active" : "Passive");
  if (n == "WindowId") return g_variant_new_uint32(0);
  if (n == "IconPixmap") return pixmaps(icon_width_, icon_height_, icon_argb_);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  // The tooltip is made of an icon name, icon images, a title and a text; only the title is
  // filled.
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), title_.c_str(), "");
  }
  // False tells hosts that the item handles Activate itself and is more than a menu.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  // IconName, IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName
  return g_variant_new_string("");
}

void SniItem::method_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
  const std::string m = method;
  // Answer first: the handlers may run for a while, and the host waits.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (m == "Activate") {
    if (callbacks_.activate) callbacks_.activate();
  } else if (m == "ContextMenu") {
    // The coordinates are passed on just as the host sent them; Activate's own pair is dropped.
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    if (callbacks_.context_menu) callbacks_.context_menu(x, y);
  }
  // SecondaryActivate (middle button) and Scroll mean nothing here.
}

void SniItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* params,
                             GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<SniItem*>(self)->method_call(method, params, invocation);
}

// Property reads alone are served; the null setter in the vtable matches the read-only access
// declared in the XML.
GVariant* SniItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError**, gpointer self) {
  return static_cast<SniItem*>(self)->property(name);
}

}  // namespace tkw::gtk

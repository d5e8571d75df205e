#include "inhibit.h"

#include <cstdlib>
#include <utility>

namespace tkw::gtk {

namespace {

constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";
constexpr char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalInhibit[] = "org.freedesktop.portal.Inhibit";
constexpr char kPortalRequest[] = "org.freedesktop.portal.Request";
constexpr guint32 kPortalIdleFlag = 8;
// A screen saver or portal started on demand may take a while to answer.
constexpr int kCallTimeoutMs = 10000;

}  // namespace

bool names_gnome(std::string_view desktops) {
  while (!desktops.empty()) {
    const auto colon = desktops.find(':');
    const std::string_view name = desktops.substr(0, colon);
    if (name.size() == 5 && g_ascii_strncasecmp(name.data(), "GNOME", 5) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

std::vector<InhibitRoute> inhibit_routes(std::string_view current_desktop, bool sandboxed) {
  // A sandbox may talk only to the portal. GNOME Shell owns the screen
  // saver's name but answers Inhibit with an error; its portal works.
  if (sandboxed) return {InhibitRoute::Portal};
  if (names_gnome(current_desktop)) return {InhibitRoute::Portal, InhibitRoute::ScreenSaver};
  return {InhibitRoute::ScreenSaver, InhibitRoute::Portal};
}

std::vector<InhibitRoute> inhibit_routes_for_this_session() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const bool sandboxed =
      g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || std::getenv("SNAP") != nullptr;
  return inhibit_routes(desktop != nullptr ? desktop : "", sandboxed);
}

BusScreenInhibitor::BusScreenInhibitor(std::string application, std::vector<InhibitRoute> routes)
    : application_(std::move(application)), routes_(std::move(routes)) {}

BusScreenInhibitor::~BusScreenInhibitor() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (held_) let_go(*held_);
  if (bus_ != nullptr) {
    // The call to let go is only queued; the program is about to end.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

Status BusScreenInhibitor::inhibit(const std::string& reason) {
  if (routes_.empty()) return fail("No way to keep the screen awake.");
  if (bus_ == nullptr) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      std::string text = error != nullptr ? error->message : "no session bus";
      g_clear_error(&error);
      return fail(text);
    }
  }
  wanted_ = true;
  reason_ = reason;
  if (held_ || asking_) return {};
  ask(0);
  return {};
}

void BusScreenInhibitor::release() {
  wanted_ = false;
  // A request under way is let go when its answer comes.
  if (held_) {
    let_go(*held_);
    held_.reset();
  }
}

void BusScreenInhibitor::ask(std::size_t route_index) {
  asking_ = true;
  asking_route_ = route_index;
  if (cancellable_ == nullptr) cancellable_ = g_cancellable_new();
  if (routes_[route_index] == InhibitRoute::ScreenSaver) {
    g_dbus_connection_call(bus_, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "Inhibit",
                           g_variant_new("(ss)", application_.c_str(), reason_.c_str()),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable_, on_reply, this);
  } else {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason_.c_str()));
    // No parent window: Wayland would need an exported handle, and the
    // request concerns the whole session anyway.
    g_dbus_connection_call(
        bus_, kPortalName, kPortalPath, kPortalInhibit, "Inhibit",
        g_variant_new("(su@a{sv})", "", kPortalIdleFlag, g_variant_builder_end(&options)),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_, on_reply,
        this);
  }
}

void BusScreenInhibitor::on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // The inhibitor is gone; `data` with it.
    g_error_free(error);
    return;
  }
  auto* self = static_cast<BusScreenInhibitor*>(data);
  self->asking_ = false;
  if (reply == nullptr) {
    g_error_free(error);
    // This desktop does not offer that route: try the next one, if the
    // screen is still wanted.
    if (self->wanted_ && self->asking_route_ + 1 < self->routes_.size()) {
      self->ask(self->asking_route_ + 1);
    }
    return;
  }
  Held held{self->routes_[self->asking_route_], 0, {}};
  if (held.route == InhibitRoute::ScreenSaver) {
    g_variant_get(reply, "(u)", &held.cookie);
  } else {
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    held.handle = handle;
  }
  g_variant_unref(reply);
  if (self->wanted_) {
    self->held_ = std::move(held);
  } else {
    self->let_go(held);
  }
}

void BusScreenInhibitor::let_go(const Held& held) {
  if (held.route == InhibitRoute::ScreenSaver) {
    g_dbus_connection_call(bus_, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "UnInhibit",
                           g_variant_new("(u)", held.cookie), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
  } else {
    g_dbus_connection_call(bus_, kPortalName, held.handle.c_str(), kPortalRequest, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
                           nullptr);
  }
}

}  // namespace tkw::gtk

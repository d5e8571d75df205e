#include "idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <wayland-client.h>
// Xlib's macros of these names would rewrite the program's own.
#undef Status
#undef None

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "ext-idle-notify-v1-client-protocol.h"
#include "inhibit.h"
#include "kde-idle-client-protocol.h"

namespace tkw::gtk {

const char* idle_source_name(IdleSource source) {
  switch (source) {
    case IdleSource::None: return "none";
    case IdleSource::MutterIdleMonitor: return "mutter";
    case IdleSource::X11ScreenSaver: return "x11";
    case IdleSource::ExtIdleNotify: return "ext-idle-notify";
    case IdleSource::KdeIdle: return "kde-idle";
  }
  return "none";
}

namespace {

using Callback = std::function<void()>;

// What every source shares: the two callbacks and a count of watches, so
// that a callback which stops or restarts the watch (they may) never finds
// itself called for a watch that has ended.
class WatchBase : public DesktopIdleWatch {
 protected:
  void arm(Callback on_idle, Callback on_active) {
    ++generation_;
    on_idle_ = std::move(on_idle);
    on_active_ = std::move(on_active);
  }
  void disarm() {
    ++generation_;
    on_idle_ = nullptr;
    on_active_ = nullptr;
  }
  // Runs a callback by value: it may replace or end the watch meanwhile.
  void report(bool idle) {
    Callback callback = idle ? on_idle_ : on_active_;
    if (callback) callback();
  }
  std::uint64_t generation_ = 0;

 private:
  Callback on_idle_;
  Callback on_active_;
};

// ---------------------------------------------------------------------------
// No source

class NoIdleWatch final : public WatchBase {
 public:
  IdleSource source() const override { return IdleSource::None; }
  std::string unavailable_reason() const override { return kNoIdleSourceText; }
  Status start(std::chrono::milliseconds, Callback, Callback) override {
    return fail(kNoIdleSourceText);
  }
  void stop() override {}
};

// ---------------------------------------------------------------------------
// X11: the screen saver extension's idle time, which the server resets at
// every input event. It only counts, so the watch looks when the time can
// first have been reached, and while idle looks often enough to answer the
// first input at once.

constexpr guint kIdlePollMs = 250;

class X11IdleWatch final : public WatchBase {
 public:
  explicit X11IdleWatch(Display* display) : display_(display) {}
  ~X11IdleWatch() override {
    stop();
    if (info_ != nullptr) XFree(info_);
  }

  IdleSource source() const override { return IdleSource::X11ScreenSaver; }
  std::string unavailable_reason() const override { return {}; }

  Status start(std::chrono::milliseconds after, Callback on_idle, Callback on_active) override {
    stop();
    if (info_ == nullptr) info_ = XScreenSaverAllocInfo();
    if (info_ == nullptr) return fail("The X server's idle time could not be read.");
    after_ms_ = static_cast<std::uint64_t>(std::max<std::int64_t>(after.count(), 0));
    arm(std::move(on_idle), std::move(on_active));
    idle_ = false;
    look_in(0);
    return {};
  }

  void stop() override {
    disarm();
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
  }

 private:
  void look_in(std::uint64_t ms) {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = g_timeout_add(static_cast<guint>(std::min<std::uint64_t>(ms, G_MAXUINT)), on_timer,
                           this);
  }

  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<X11IdleWatch*>(data);
    self->timer_ = 0;
    self->look();
    return G_SOURCE_REMOVE;
  }

  void look() {
    if (!XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_)) {
      // The server has stopped answering; look again later rather than
      // reporting input that nobody made.
      look_in(kIdlePollMs * 4);
      return;
    }
    const std::uint64_t idle_ms = info_->idle;
    const std::uint64_t generation = generation_;
    if (!idle_) {
      if (idle_ms >= after_ms_) {
        idle_ = true;
        last_idle_ms_ = idle_ms;
        look_in(kIdlePollMs);
        report(true);
      } else {
        look_in(after_ms_ - idle_ms);
      }
      return;
    }
    if (idle_ms < last_idle_ms_) {
      // The count started again: input. From this input on the watch counts
      // anew.
      idle_ = false;
      look_in(after_ms_ > idle_ms ? after_ms_ - idle_ms : 0);
      report(false);
      return;
    }
    last_idle_ms_ = idle_ms;
    if (generation == generation_) look_in(kIdlePollMs);
  }

  Display* display_;
  XScreenSaverInfo* info_ = nullptr;
  std::uint64_t after_ms_ = 0;
  std::uint64_t last_idle_ms_ = 0;
  bool idle_ = false;
  guint timer_ = 0;
};

// ---------------------------------------------------------------------------
// GNOME: Mutter's idle monitor. An idle watch fires each time the user has
// been idle for its interval and stays until removed; a user-active watch
// fires once, at the next input, and is then gone. Both fire as the
// WatchFired signal, sent to the watch's owner only.

constexpr char kMutterName[] = "org.gnome.Mutter.IdleMonitor";
constexpr char kMutterPath[] = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr char kMutterInterface[] = "org.gnome.Mutter.IdleMonitor";
constexpr int kMutterTimeoutMs = 5000;

bool mutter_present(GDBusConnection* bus) {
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kMutterName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kMutterTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

class MutterIdleWatch final : public WatchBase {
 public:
  explicit MutterIdleWatch(GDBusConnection* bus) : bus_(bus) {}
  ~MutterIdleWatch() override {
    stop();
    g_object_unref(bus_);
  }

  IdleSource source() const override { return IdleSource::MutterIdleMonitor; }
  std::string unavailable_reason() const override { return {}; }

  Status start(std::chrono::milliseconds after, Callback on_idle, Callback on_active) override {
    stop();
    after_ms_ = static_cast<std::uint64_t>(std::max<std::int64_t>(after.count(), 0));
    arm(std::move(on_idle), std::move(on_active));
    cancellable_ = g_cancellable_new();
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kMutterName, kMutterInterface, "WatchFired", kMutterPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    // Mutter refuses an interval of 0.
    call("AddIdleWatch", g_variant_new("(t)", std::max<std::uint64_t>(after_ms_, 1)),
         G_VARIANT_TYPE("(u)"), on_idle_watch_added);
    return {};
  }

  void stop() override {
    disarm();
    if (cancellable_ != nullptr) {
      g_cancellable_cancel(cancellable_);
      g_object_unref(cancellable_);
      cancellable_ = nullptr;
    }
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    for (std::uint32_t* id : {&idle_watch_, &active_watch_}) {
      if (*id != 0) {
        g_dbus_connection_call(bus_, kMutterName, kMutterPath, kMutterInterface, "RemoveWatch",
                               g_variant_new("(u)", *id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               kMutterTimeoutMs, nullptr, nullptr, nullptr);
      }
      *id = 0;
    }
    idle_ = false;
  }

 private:
  using Done = void (*)(MutterIdleWatch*, GVariant*);

  struct Call {
    MutterIdleWatch* self;
    Done done;
  };

  void call(const char* method, GVariant* args, const GVariantType* reply_type, Done done) {
    g_dbus_connection_call(bus_, kMutterName, kMutterPath, kMutterInterface, method, args,
                           reply_type, G_DBUS_CALL_FLAGS_NONE, kMutterTimeoutMs, cancellable_,
                           on_reply, new Call{this, done});
  }

  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Call*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A cancelled call belongs to a watch that has ended; `self` may be gone.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) pending->done(pending->self, reply);
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
    delete pending;
  }

  static void on_idle_watch_added(MutterIdleWatch* self, GVariant* reply) {
    // Without a watch nothing will ever be reported; the watch stays quiet,
    // as a desktop that never goes idle would.
    if (reply != nullptr) g_variant_get(reply, "(u)", &self->idle_watch_);
  }

  static void on_active_watch_added(MutterIdleWatch* self, GVariant* reply) {
    if (reply == nullptr) return;
    g_variant_get(reply, "(u)", &self->active_watch_);
    // Input between the idle signal and this watch would go unseen: ask how
    // long the user has been idle now.
    self->call("GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), on_idle_time);
  }

  static void on_idle_time(MutterIdleWatch* self, GVariant* reply) {
    if (reply == nullptr || !self->idle_) return;
    guint64 idle_ms = 0;
    g_variant_get(reply, "(t)", &idle_ms);
    if (idle_ms < self->idle_since_ms_) self->become_active();
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<MutterIdleWatch*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
    std::uint32_t id = 0;
    g_variant_get(parameters, "(u)", &id);
    if (id == 0) return;
    if (id == self->idle_watch_ && !self->idle_) {
      self->idle_ = true;
      self->idle_since_ms_ = self->after_ms_;
      self->call("AddUserActiveWatch", nullptr, G_VARIANT_TYPE("(u)"), on_active_watch_added);
      self->report(true);
    } else if (id == self->active_watch_ && self->idle_) {
      self->active_watch_ = 0;  // fired once: Mutter has removed it
      self->become_active();
    }
  }

  void become_active() {
    if (active_watch_ != 0) {
      g_dbus_connection_call(bus_, kMutterName, kMutterPath, kMutterInterface, "RemoveWatch",
                             g_variant_new("(u)", active_watch_), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, kMutterTimeoutMs, nullptr, nullptr, nullptr);
      active_watch_ = 0;
    }
    idle_ = false;
    report(false);
  }

  GDBusConnection* bus_;
  GCancellable* cancellable_ = nullptr;
  guint subscription_ = 0;
  std::uint32_t idle_watch_ = 0;
  std::uint32_t active_watch_ = 0;
  std::uint64_t after_ms_ = 0;
  std::uint64_t idle_since_ms_ = 0;
  bool idle_ = false;
};

// ---------------------------------------------------------------------------
// Wayland: the compositor tells. Its objects live on GDK's own event queue,
// so their events arrive through GDK's dispatch on the UI thread.

struct WaylandGlobals {
  ext_idle_notifier_v1* ext = nullptr;
  org_kde_kwin_idle* kde = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* globals = static_cast<WaylandGlobals*>(data);
  if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 && globals->ext == nullptr) {
    globals->ext = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 &&
             globals->kde == nullptr) {
    globals->kde = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// The idle globals the compositor offers, bound on a queue of our own so
// that the round trip dispatches nothing of GDK's; then handed to GDK's.
WaylandGlobals find_wayland_globals(wl_display* display) {
  WaylandGlobals globals;
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
  wl_registry* registry = wl_display_get_registry(wrapped);
  wl_proxy_wrapper_destroy(wrapped);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip_queue(display, queue);
  wl_registry_destroy(registry);
  for (wl_proxy* proxy : {reinterpret_cast<wl_proxy*>(globals.ext),
                          reinterpret_cast<wl_proxy*>(globals.kde)}) {
    if (proxy != nullptr) wl_proxy_set_queue(proxy, nullptr);
  }
  wl_event_queue_destroy(queue);
  return globals;
}

class WaylandIdleWatch final : public WatchBase {
 public:
  WaylandIdleWatch(wl_display* display, wl_seat* seat, WaylandGlobals globals)
      : display_(display), seat_(seat), globals_(globals) {
    // One protocol is enough; the newer wins.
    if (globals_.ext != nullptr && globals_.kde != nullptr) {
      org_kde_kwin_idle_destroy(globals_.kde);
      globals_.kde = nullptr;
    }
  }
  ~WaylandIdleWatch() override {
    stop();
    if (globals_.ext != nullptr) ext_idle_notifier_v1_destroy(globals_.ext);
    if (globals_.kde != nullptr) org_kde_kwin_idle_destroy(globals_.kde);
    wl_display_flush(display_);
  }

  IdleSource source() const override {
    return globals_.ext != nullptr ? IdleSource::ExtIdleNotify : IdleSource::KdeIdle;
  }
  std::string unavailable_reason() const override { return {}; }

  Status start(std::chrono::milliseconds after, Callback on_idle, Callback on_active) override {
    stop();
    const auto ms = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(after.count(), 0, static_cast<std::int64_t>(UINT32_MAX)));
    arm(std::move(on_idle), std::move(on_active));
    if (globals_.ext != nullptr) {
      ext_ = ext_idle_notifier_v1_get_idle_notification(globals_.ext, ms, seat_);
      ext_idle_notification_v1_add_listener(ext_, &kExtListener, this);
    } else {
      kde_ = org_kde_kwin_idle_get_idle_timeout(globals_.kde, seat_, ms);
      org_kde_kwin_idle_timeout_add_listener(kde_, &kKdeListener, this);
    }
    wl_display_flush(display_);
    return {};
  }

  void stop() override {
    disarm();
    if (ext_ != nullptr) ext_idle_notification_v1_destroy(ext_);
    if (kde_ != nullptr) org_kde_kwin_idle_timeout_release(kde_);
    ext_ = nullptr;
    kde_ = nullptr;
  }

 private:
  static void idled(void* data) { static_cast<WaylandIdleWatch*>(data)->report(true); }
  static void resumed(void* data) { static_cast<WaylandIdleWatch*>(data)->report(false); }

  static constexpr ext_idle_notification_v1_listener kExtListener = {
      [](void* data, ext_idle_notification_v1*) { idled(data); },
      [](void* data, ext_idle_notification_v1*) { resumed(data); }};
  static constexpr org_kde_kwin_idle_timeout_listener kKdeListener = {
      [](void* data, org_kde_kwin_idle_timeout*) { idled(data); },
      [](void* data, org_kde_kwin_idle_timeout*) { resumed(data); }};

  wl_display* display_;
  wl_seat* seat_;
  WaylandGlobals globals_;
  ext_idle_notification_v1* ext_ = nullptr;
  org_kde_kwin_idle_timeout* kde_ = nullptr;
};

std::unique_ptr<DesktopIdleWatch> wayland_watch(GdkDisplay* display) {
  wl_display* wayland = gdk_wayland_display_get_wl_display(display);
  GdkSeat* gdk_seat = gdk_display_get_default_seat(display);
  wl_seat* seat = gdk_seat != nullptr ? gdk_wayland_seat_get_wl_seat(gdk_seat) : nullptr;
  if (wayland == nullptr || seat == nullptr) return nullptr;
  WaylandGlobals globals = find_wayland_globals(wayland);
  if (globals.ext == nullptr && globals.kde == nullptr) return nullptr;
  return std::make_unique<WaylandIdleWatch>(wayland, seat, globals);
}

std::unique_ptr<DesktopIdleWatch> x11_watch(GdkDisplay* display) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  int event_base = 0;
  int error_base = 0;
  if (x == nullptr || !XScreenSaverQueryExtension(x, &event_base, &error_base)) return nullptr;
  return std::make_unique<X11IdleWatch>(x);
}

}  // namespace

std::unique_ptr<DesktopIdleWatch> make_idle_watch(GdkDisplay* display,
                                                  std::string_view current_desktop) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const bool gnome = names_gnome(current_desktop);
  std::unique_ptr<DesktopIdleWatch> watch;
  if (gnome && mutter_present(bus)) {
    watch = std::make_unique<MutterIdleWatch>(bus);
    bus = nullptr;
  } else if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    watch = x11_watch(display);
  } else if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
    watch = wayland_watch(display);
  }
  // Another desktop built on Mutter, under a name of its own.
  if (watch == nullptr && !gnome && mutter_present(bus)) {
    watch = std::make_unique<MutterIdleWatch>(bus);
    bus = nullptr;
  }
  if (bus != nullptr) g_object_unref(bus);
  if (watch == nullptr) watch = std::make_unique<NoIdleWatch>();
  return watch;
}

}  // namespace tkw::gtk

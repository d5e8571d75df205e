#include "instance.h"

#include <cstdio>
#include <utility>

#include "identity.h"

namespace tkw::gtk {

SingleInstance::~SingleInstance() {
  if (app_ != nullptr) {
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
  }
}

InstanceClaim SingleInstance::claim() {
  // Registered but never run: the program's own loop dispatches the
  // activation requests that arrive on the bus.
  app_ = g_application_new(identity::kIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  GError* error = nullptr;
  if (!g_application_register(app_, nullptr, &error)) {
    std::fprintf(stderr, "tockwell: cannot tell whether another instance runs: %s\n",
                 error != nullptr ? error->message : "no session bus");
    g_clear_error(&error);
    return InstanceClaim::First;
  }
  return g_application_get_is_remote(app_) ? InstanceClaim::Second : InstanceClaim::First;
}

void SingleInstance::activate_first() {
  if (app_ == nullptr || !g_application_get_is_remote(app_)) return;
  g_application_activate(app_);
  // The request is sent without waiting for an answer; the process must
  // not end before it has left.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

void SingleInstance::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (self->on_activation_) self->on_activation_();
}

}  // namespace tkw::gtk

// One instance per user session, through GApplication's name on the session
// bus (the application identifier). UI thread.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "startup.h"

namespace tkw::gtk {

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the name, or finds it taken. Without a session bus nobody can be
  // asked: First.
  InstanceClaim claim();
  // Second instance: asks the first for its window and waits until the
  // request has left.
  void activate_first();
  // First instance: runs on the UI thread for every later start that asks.
  void on_activation(std::function<void()> callback) { on_activation_ = std::move(callback); }

 private:
  static void on_activate(GApplication*, gpointer self);

  GApplication* app_ = nullptr;
  std::function<void()> on_activation_;
};

}  // namespace tkw::gtk

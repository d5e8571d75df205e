// UI-thread dispatch and the end of the event loop, on the GLib main context.
#pragma once

#include <atomic>

#include "termination.h"

#include "platform.h"

namespace tkw::gtk {

class GtkDispatcher final : public Dispatcher {
 public:
  GtkDispatcher();
  ~GtkDispatcher() override;
  GtkDispatcher(const GtkDispatcher&) = delete;
  GtkDispatcher& operator=(const GtkDispatcher&) = delete;

  // UI thread, before the loop runs. Receives on_exit_requested (and
  // on_forced_exit, from the signal watcher).
  void set_exit_handler(WindowEventHandler* handler) { exit_handler_ = handler; }

  // Any thread.
  void post(std::function<void()> fn) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  // Any thread. Only the first request counts: it reaches the handler once
  // and fixes the exit code.
  void request_exit(int code) override;

  // UI thread: runs the GTK main loop until an exit request and returns its
  // code. Returns at once when the exit was requested before the loop ran.
  int run();

 private:
  void exit_now(int code);  // UI thread

  WindowEventHandler* exit_handler_ = nullptr;
  bool exiting_ = false;
  int exit_code_ = 0;
  // A session ending or a terminal interrupt is an exit request like any
  // other, so the window geometry is saved on the way out; a UI thread that
  // does not answer cannot keep the program alive.
  posix::TerminationSignals signals_{
      [this] { request_exit(0); },
      [this] {
        if (exit_handler_ != nullptr) exit_handler_->on_forced_exit();
      }};
};

}  // namespace tkw::gtk

#include "dispatcher.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace tkw::gtk {
namespace {

using Task = std::function<void()>;

gboolean run_task_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

struct ExitRequest {
  GtkDispatcher* dispatcher;
  int code;
};

}  // namespace

GtkDispatcher::GtkDispatcher() = default;
GtkDispatcher::~GtkDispatcher() = default;

void GtkDispatcher::post(std::function<void()> fn) {
  // Default priority, not idle: posted work must not wait behind redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(fn)), delete_task);
}

void GtkDispatcher::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  const auto ms = delay.count() < 0 ? 0 : static_cast<guint>(delay.count());
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task_once, new Task(std::move(fn)), delete_task);
}

void GtkDispatcher::request_exit(int code) {
  // Runs at once on the UI thread (or before the loop owns the context);
  // from any other thread it is queued to the UI thread.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* request = static_cast<ExitRequest*>(data);
        request->dispatcher->exit_now(request->code);
        return G_SOURCE_REMOVE;
      },
      new ExitRequest{this, code}, [](gpointer data) { delete static_cast<ExitRequest*>(data); });
}

void GtkDispatcher::exit_now(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (exit_handler_ != nullptr) exit_handler_->on_exit_requested();
  if (gtk_main_level() > 0) gtk_main_quit();
}

int GtkDispatcher::run() {
  if (!exiting_) gtk_main();
  signals_.loop_ended();
  return exit_code_;
}

}  // namespace tkw::gtk

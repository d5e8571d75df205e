// Runs the real idle watch under a test's control, on whatever display
// GTK opens (DISPLAY or WAYLAND_DISPLAY) and the session bus of the
// environment. Says "source NAME" first ("source none" is followed by
// "reason TEXT"), then reads commands, one a line: "start MS", "stop",
// "quit"; answers "ok" or "fail TEXT". The watch's reports come as lines
// "idle" and "active", whenever they happen.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "idle.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Driver {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::unique_ptr<tkw::gtk::DesktopIdleWatch> watch;
};

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(driver->loop);
    return G_SOURCE_REMOVE;
  }
  std::string line(text, length);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("start ", 0) == 0) {
    const long ms = std::strtol(line.c_str() + 6, nullptr, 10);
    auto status = driver->watch->start(
        std::chrono::milliseconds(ms), [] { say("idle"); }, [] { say("active"); });
    say(status ? "ok" : "fail " + status.error());
  } else if (line == "stop") {
    driver->watch->stop();
    say("ok");
  } else if (line == "quit") {
    g_main_loop_quit(driver->loop);
    return G_SOURCE_REMOVE;
  } else {
    say("fail unknown command");
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    say("fail no display");
    return 1;
  }
  Driver driver;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  driver.watch = tkw::gtk::make_idle_watch(gdk_display_get_default(), desktop ? desktop : "");
  say(std::string("source ") + tkw::gtk::idle_source_name(driver.watch->source()));
  if (!driver.watch->unavailable_reason().empty()) say("reason " + driver.watch->unavailable_reason());
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &driver);
  g_main_loop_run(driver.loop);
  driver.watch.reset();
  g_io_channel_unref(input);
  g_main_loop_unref(driver.loop);
  say("bye");
  return 0;
}

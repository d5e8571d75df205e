// Runs the real screen inhibitor under a test's control. Reads commands from
// stdin, one a line ("inhibit", "release", "holding", "quit"), and answers
// each with "ok" or "fail <text>" ("holding": "yes" or "no"). The routes come from XDG_CURRENT_DESKTOP and the
// sandbox markers, as in the program.
#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <string>

#include "inhibit.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Driver {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::unique_ptr<tkw::gtk::BusScreenInhibitor> screen =
      std::make_unique<tkw::gtk::BusScreenInhibitor>("Tockwell",
                                                     tkw::gtk::inhibit_routes_for_this_session());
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
  if (line == "inhibit") {
    auto status = driver->screen->inhibit("Showing the clock in fullscreen");
    say(status ? "ok" : "fail " + status.error());
  } else if (line == "release") {
    driver->screen->release();
    say("ok");
  } else if (line == "holding") {
    say(driver->screen->holding() ? "yes" : "no");
  } else if (line == "quit") {
    g_main_loop_quit(driver->loop);
    return G_SOURCE_REMOVE;
  } else {
    say("fail unknown command");
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  Driver driver;
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &driver);
  say("ready");
  g_main_loop_run(driver.loop);
  // As at the program's exit: the inhibitor lets go as it is destroyed.
  driver.screen.reset();
  g_io_channel_unref(input);
  g_main_loop_unref(driver.loop);
  say("bye");
  return 0;
}

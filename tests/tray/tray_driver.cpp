// Runs the real tray under a test's control. Reads commands from stdin, one
// a line ("show", "hide", "host", "quit"), and reports on stdout, one a line:
// "created", "click", "menu <id>", "host 0|1", "visible 0|1".
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tray/tray.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Every channel differs from pixel to pixel, so a swapped byte order or a
// transposed image shows in the test.
std::vector<std::uint8_t> test_icon() {
  std::vector<std::uint8_t> rgba(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &rgba[(y * 32 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 8);
      p[1] = static_cast<std::uint8_t>(y * 8);
      p[2] = static_cast<std::uint8_t>(0x5a + x);
      p[3] = static_cast<std::uint8_t>(255 - y);
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) say("display 0");

  std::vector<std::uint8_t> pixels = test_icon();
  tkw::TrayConfig config;
  config.id = "tkw-tray";
  config.tooltip = "Tockwell";
  config.icon = {32, 32, pixels.data()};
  config.menu = {{"open", "Open Tockwell"}, {"", ""}, {"exit", "Exit"}};
  config.on_primary_click = [] { say("click"); };
  config.on_menu_item = [](const std::string& id) { say("menu " + id); };

  std::unique_ptr<tkw::Tray> tray = tkw::gtk::make_tray();
  if (tkw::Status created = tray->create(std::move(config)); !created) {
    say("create-failed " + created.error());
    return 1;
  }
  // The tray keeps its own copy of the image: the caller's may go at once.
  std::fill(pixels.begin(), pixels.end(), 0);
  std::vector<std::uint8_t>().swap(pixels);
  say(std::string("created exists=") + (tray->exists() ? "1" : "0"));

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(
      in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        auto* tray = static_cast<tkw::Tray*>(data);
        gchar* raw = nullptr;
        if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) !=
            G_IO_STATUS_NORMAL) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        }
        std::string line = g_strstrip(raw);
        g_free(raw);
        if (line == "show" || line == "hide") {
          tkw::Status done = tray->set_visible(line == "show");
          say(done ? std::string("visible ") + (line == "show" ? "1" : "0")
                   : "error " + done.error());
        } else if (line == "host") {
          say(std::string("host ") + (tray->host_available() ? "1" : "0"));
        } else if (line == "quit") {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        } else {
          say("unknown " + line);
        }
        return G_SOURCE_CONTINUE;
      },
      tray.get());
  g_io_channel_unref(in);

  gtk_main();
  tray.reset();
  say("bye");
  return 0;
}

// The program's entry on Linux: GTK 3 + WebKitGTK 4.1 behind the platform
// seam, the portable core on top.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app.h"
#include "assets.h"
#include "automation.h"
#include "cli.h"
#include "dispatcher.h"
#include "file_dialog.h"
#include "identity.h"
#include "inhibit.h"
#include "main_window.h"
#include "tray/tray.h"
#include "url_opener.h"
#include "web_context.h"
#include "xdg.h"

namespace {

namespace fs = std::filesystem;

int cannot_start(const std::string& reason) {
  std::fprintf(stderr, "tockwell: cannot start: %s\n", reason.c_str());
  return 1;
}

// The path the autostart entry launches: this executable, absolute.
fs::path executable_path(const char* argv0) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self;
  return fs::absolute(argv0 != nullptr ? argv0 : "tockwell", error);
}

// GTK parses its own options out of argv; ours are left out of its copy so
// nothing in GTK ever sees or rejects them.
bool init_gtk(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && (std::strcmp(argv[i], tkw::identity::kFromAutostartArg) == 0 ||
                  std::strcmp(argv[i], tkw::gtk::kAutomationArg) == 0)) {
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  char** vector = args.data();
  return gtk_init_check(&count, &vector);
}

}  // namespace

int main(int argc, char** argv) {
  // --help, --version and mistyped options are answered without a display.
  if (const auto status = tkw::cli::answer_command_line(
          argc, argv, {.automation = tkw::gtk::automation_built_in()}, std::cout, std::cerr)) {
    return *status;
  }
  // Before anything starts WebKit: decides whether an inspector may exist
  // and clears its variables otherwise.
  const auto automation = tkw::gtk::automation_for_this_run(argc, argv);
  const bool from_autostart = tkw::is_from_autostart(argc, argv);

  g_set_prgname("tockwell");
  g_set_application_name(tkw::identity::kDisplayName);
  if (!init_gtk(argc, argv)) return cannot_start("cannot open the display.");

  tkw::xdg::XdgKnownFolders known_folders;
  // The web view's profile lives in the data folder, which the set-up step
  // below creates; when the folder cannot be named, set-up fails and the
  // profile is never used.
  std::optional<fs::path> data_dir;
  if (auto roaming = known_folders.roaming_app_data()) {
    data_dir = roaming.value() / tkw::identity::kIdentifier;
  }

  tkw::gtk::GtkDispatcher dispatcher;
  tkw::gtk::WebContext web_context(tkw::gtk::default_profile(data_dir));
  tkw::gtk::MainWindow window(web_context, dispatcher, automation.get());
  window.set_icon(tkw::window_icon());

  const auto tray = tkw::gtk::make_tray();
  tkw::gtk::GtkFileDialog file_dialog(window.gtk_window());
  tkw::gtk::GioUrlOpener url_opener;
  tkw::gtk::BusScreenInhibitor screen(tkw::identity::kDisplayName,
                                      tkw::gtk::inhibit_routes_for_this_session());
  tkw::xdg::AutostartEntry autostart(std::nullopt, tkw::identity::kDisplayName,
                                     executable_path(argc > 0 ? argv[0] : nullptr),
                                     {tkw::identity::kFromAutostartArg});

  tkw::Platform platform;
  platform.window = &window;
  platform.tray = tray.get();
  platform.file_dialog = &file_dialog;
  platform.autostart = &autostart;
  platform.url_opener = &url_opener;
  platform.known_folders = &known_folders;
  platform.dispatcher = &dispatcher;
  platform.screen = &screen;

  tkw::App app(platform);
  window.set_handlers(&app, &app);
  dispatcher.set_exit_handler(&app);

  if (auto status = app.setup(from_autostart); !status) return cannot_start(status.error());

  web_context.set_local_file_root(app.data_dir());
  window.load_document();
  return dispatcher.run();
}

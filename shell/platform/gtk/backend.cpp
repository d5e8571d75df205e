#include "backend.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "assets.h"
#include "identity.h"
#include "screen_saver.h"
#include "tray/tray.h"
#include "web_storage.h"

namespace tkw::gtk {
namespace {

namespace fs = std::filesystem;

// The path the autostart entry launches: this executable, absolute.
fs::path executable_path(const char* argv0) {
  // The error_code overloads report failure without throwing. If the link cannot be read, the name
  // is resolved against the current directory: "tockwell" started in /opt gives /opt/tockwell.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self;
  return fs::absolute(argv0 != nullptr ? argv0 : "tockwell", error);
}

// A minute of idle time for the screen saver. The test build takes a
// shorter one from TOCKWELL_TEST_MINUTE_MS, so that its tests need not wait.
std::chrono::milliseconds idle_minute() {
  return test_idle_minute(automation_built_in() ? std::getenv("TOCKWELL_TEST_MINUTE_MS") : nullptr);
}

// GTK parses its own options out of argv; ours are left out of its copy so
// nothing in GTK ever sees or rejects them.
bool init_gtk(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && (std::strcmp(argv[i], identity::kFromAutostartArg) == 0 ||
                  std::strcmp(argv[i], kAutomationArg) == 0)) {
      continue;
    }
    args.push_back(argv[i]);
  }
  // Counted before the terminating null is added: three arguments, one of them ours, give a count
  // of 2 and an array of three entries. GTK may rearrange this copy; argv_ keeps its order.
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  char** vector = args.data();
  return gtk_init_check(&count, &vector);
}

}  // namespace

GtkBackend::GtkBackend(int argc, char** argv, Automation* automation)
    : argc_(argc), argv_(argv), automation_(automation) {}

// The window goes before the context and the loop it uses.
GtkBackend::~GtkBackend() {
  // The saver's callback reads window_, so it also has to go before the window. Resetting a member
  // that was never built does nothing, which covers a build() that failed early.
  autostart_.reset();
  saver_.reset();
  idle_.reset();
  screen_.reset();
  url_opener_.reset();
  file_dialog_.reset();
  tray_.reset();
  window_.reset();
  web_context_.reset();
  dispatcher_.reset();
}

Result<Platform> GtkBackend::build(const Result<fs::path>& data_dir) {
  g_set_prgname("tockwell");
  g_set_application_name(identity::kDisplayName);
  if (!init_gtk(argc_, argv_)) return fail("cannot open the display.");

  dispatcher_.emplace();
  // When the folder is unknown, set-up fails and the profile is never used.
  const WebProfile profile =
      default_profile(data_dir ? std::optional<fs::path>(data_dir.value()) : std::nullopt);
  // Damaged storage is moved away before the web context is created on the same profile. The local
  // time goes along as a stamp, and each moved database gets its own line on stderr.
  if (profile.data_dir) {
    GDateTime* now = g_date_time_new_now_local();
    gchar* stamp = g_date_time_format(now, "%Y%m%d-%H%M%S");
    for (const fs::path& aside : set_aside_damaged_storage(*profile.data_dir, stamp)) {
      std::fprintf(stderr,
                   "tockwell: the page's stored settings could not be read; the damaged "
                   "database was moved to %s and a new one is started\n",
                   aside.c_str());
    }
    g_free(stamp);
    g_date_time_unref(now);
  }
  web_context_.emplace(profile);
  window_.emplace(*web_context_, *dispatcher_, automation_);
  window_->set_icon(window_icon());
  tray_ = make_tray();
  file_dialog_.emplace(window_->gtk_window());
  url_opener_.emplace();
  screen_.emplace(identity::kDisplayName, inhibit_routes_for_this_session());
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  idle_ = make_idle_watch(gdk_display_get_default(), desktop != nullptr ? desktop : "");
  // The callback looks up window_ when it is called, not now, so it is valid only while the window
  // exists.
  saver_.emplace(window_->gtk_window(),
                 [this](const MonitorInfo& monitor) { return window_->monitor_for(monitor); });
  autostart_.emplace(std::nullopt, identity::kDisplayName,
                     executable_path(argc_ > 0 ? argv_[0] : nullptr),
                     std::vector<std::string>{identity::kFromAutostartArg});

  Platform platform;
  // These point into the optionals and unique_ptrs above and stay valid until the destructor
  // resets them.
  platform.window = &*window_;
  platform.tray = tray_.get();
  platform.file_dialog = &*file_dialog_;
  platform.autostart = &*autostart_;
  platform.url_opener = &*url_opener_;
  platform.known_folders = &known_folders_;
  platform.dispatcher = &*dispatcher_;
  platform.screen = &*screen_;
  platform.idle = idle_.get();
  platform.saver = &*saver_;
  platform.idle_minute = idle_minute();
  return platform;
}

// Both handlers are kept by address and must outlive their use here. `events` serves three
// sources: the window, the dispatcher's exit request and an activation request from the instance
// object.
void GtkBackend::connect(WindowEventHandler& events, PageMessageHandler& messages) {
  window_->set_handlers(&events, &messages);
  dispatcher_->set_exit_handler(&events);
  instance_.on_activation([&events] { events.on_activation_requested(); });
}

void GtkBackend::serve(const fs::path& data_dir) {
  // The root is set before loading starts, so it is already in place when the page first asks for
  // a local file.
  web_context_->set_local_file_root(data_dir);
  window_->load_document();
}

// Returns at once with the stored code if an exit was requested during set-up.
int GtkBackend::run() { return dispatcher_->run(); }

}  // namespace tkw::gtk

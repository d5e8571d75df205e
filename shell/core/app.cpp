#include "app.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

#include "app_state.h"
#include "assets.h"
#include "background.h"
#include "bridge.h"
#include "commands.h"
#include "identity.h"
#include "preferences.h"
#include "startup.h"
#include "text.h"
#include "tray.h"
#include "window_state.h"

namespace tkw {

namespace fs = std::filesystem;

bool is_from_autostart(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], identity::kFromAutostartArg) == 0) return true;
  }
  return false;
}

struct App::Impl {
  explicit Impl(Platform p) : platform(p) {}

  Platform platform;
  std::optional<AppState> state;
  // What the page was last told about occlusion; it starts out counting
  // itself on screen.
  bool occluded = false;

  // minimizeToTray under the lock, held for the read only; nullopt when the
  // lock is broken.
  std::optional<bool> minimize_to_tray() {
    auto lock = state->preferences.lock();
    if (!lock) return std::nullopt;
    return lock.value()->minimizeToTray;
  }

  void present(bool from_autostart, const Preferences& prefs, const SavedWindowState& saved) {
    Window& w = *platform.window;
    if (from_autostart) (void)w.set_focusable(false);
    const Placement placement =
        place_window(saved, w.monitor_work_areas().value_or(std::vector<WorkArea>{}));
    (void)w.set_size(placement.size);
    if (placement.position) (void)w.set_position(*placement.position);
    if (prefs.openFullscreen) {
      (void)state->screens.set_fullscreen(platform, true);
    } else if (saved.isMaximized) {
      (void)w.maximize();
    }
    (void)w.show();
    if (from_autostart) {
      (void)w.set_focusable(true);
    } else {
      (void)w.focus();
    }
  }
};

App::App(Platform platform) : impl_(std::make_unique<Impl>(platform)) {}
App::~App() = default;

AppState* App::state() { return impl_->state ? &*impl_->state : nullptr; }

const fs::path& App::data_dir() const { return impl_->state->dataDir; }

Status App::setup(bool from_autostart) {
  return setup(from_autostart, resolve_data_dir(*impl_->platform.known_folders));
}

Status App::setup(bool from_autostart, const Result<fs::path>& resolved) {
  Impl& m = *impl_;
  if (m.state) return fail("set-up has already run");

  if (!resolved) return fail(resolved.error());
  const fs::path& data_dir = resolved.value();
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec || !fs::is_directory(data_dir)) {
    const std::error_code code = ec ? ec : std::make_error_code(std::errc::not_a_directory);
    return fail("cannot create the application-data folder " + path_to_utf8(data_dir) + ": " +
                code.message() + " (os error " + std::to_string(code.value()) + ")");
  }

  // A picture choice cut short by the end of the last run leaves one copy.
  (void)settle_stored_background(data_dir);

  const Preferences prefs = load_preferences(data_dir);
  m.state.emplace(data_dir, prefs, load_screen_settings(data_dir));
  const SavedWindowState saved = m.state->windowState.loaded();

  // Start-up only brings the registration in line; a failure changes nothing.
  (void)(prefs.startAtLogin ? m.platform.autostart->enable() : m.platform.autostart->disable());

  TrayConfig tray;
  tray.id = identity::kTrayId;
  tray.tooltip = identity::kDisplayName;
  tray.icon = window_icon();
  tray.menu = {
      {kTrayOpenItem, std::string("Open ") + identity::kDisplayName}, {}, {kTrayExitItem, "Exit"}};
  // The tray acts on the window as the user left it, not on the screen saver.
  tray.on_primary_click = [this] {
    if (impl_->state) impl_->state->screenSaver.leave();
    on_tray_click(impl_->platform);
  };
  tray.on_menu_item = [this](const std::string& id) {
    if (impl_->state) impl_->state->screenSaver.leave();
    on_tray_menu(impl_->platform, state(), id);
  };
  if (Status s = m.platform.tray->create(std::move(tray)); !s) {
    m.state.reset();
    return fail("cannot create the tray icon: " + s.error());
  }
  if (Status s = m.platform.tray->set_visible(prefs.minimizeToTray); !s) {
    m.state.reset();
    return fail("cannot set the tray icon's visibility: " + s.error());
  }

  if (main_window(m.platform) != nullptr) m.present(from_autostart, prefs, saved);
  m.state->keepAwake.update(m.platform);
  m.state->screenSaver.configure(m.platform);
  return {};
}

void App::on_resized() {
  Impl& m = *impl_;
  Window* window = main_window(m.platform);
  if (!m.state || window == nullptr) return;
  Window& w = *window;
  m.state->windowState.on_window_changed(w, *m.platform.dispatcher);
  // Fullscreen and minimised changes arrive as resizes.
  m.state->keepAwake.update(m.platform);
  m.state->pageWatch.update(m.platform);
  const auto to_tray = m.minimize_to_tray();
  if (!to_tray || !*to_tray) return;
  // Without a tray host a hidden window could never come back: the
  // minimise stays a minimise then.
  if (w.is_minimized().value_or(false) && m.platform.tray->host_available()) (void)w.hide();
}

void App::on_moved() {
  Impl& m = *impl_;
  Window* window = main_window(m.platform);
  if (!m.state || window == nullptr) return;
  m.state->windowState.on_window_changed(*window, *m.platform.dispatcher);
}

WindowEventHandler::CloseDecision App::on_close_requested() {
  Impl& m = *impl_;
  Window* window = main_window(m.platform);
  if (!m.state || window == nullptr) return CloseDecision::Proceed;
  m.state->screenSaver.leave();
  m.state->windowState.save_now(*window);
  const auto to_tray = m.minimize_to_tray();
  if (!to_tray || !*to_tray || m.state->isQuitting.load()) return CloseDecision::Proceed;
  hide_or_minimize(m.platform);
  return CloseDecision::Cancel;
}

void App::on_exit_requested() {
  Impl& m = *impl_;
  if (!m.state) return;
  // The window goes back first, so that its own state is what is saved.
  m.state->screenSaver.stop();
  m.state->keepAwake.stop(m.platform);
  m.state->pageWatch.stop();
  Window* window = main_window(m.platform);
  if (window == nullptr) return;
  m.state->windowState.save_now(*window);
}

void App::on_forced_exit() {
  if (impl_->state) impl_->state->windowState.write_pending();
}

void App::on_visibility_changed() {
  Impl& m = *impl_;
  if (!m.state) return;
  m.state->keepAwake.update(m.platform);
  // A hidden or minimised window is the web view's own business (the page
  // sees document.visibilityState); an occluded one it does not notice, so
  // the page hears it from here and stops its timers.
  Window* window = main_window(m.platform);
  if (window == nullptr) return;
  const bool occluded = window->is_occluded().value_or(false);
  if (occluded != m.occluded &&
      window->emit(identity::kOcclusionEvent, occluded ? "true" : "false")) {
    m.occluded = occluded;
  }
  m.state->pageWatch.update(m.platform);
}

void App::watch_page() {
  if (impl_->state) impl_->state->pageWatch.start(impl_->platform);
}

void App::on_activation_requested() {
  if (!impl_->state) return;
  impl_->state->screenSaver.leave();
  show_main_window(impl_->platform);
}

void App::on_quit_requested() { quit_program(impl_->platform, state()); }

void App::on_page_ended() {
  Impl& m = *impl_;
  if (m.state) m.state->pageWatch.on_page_ended(m.platform);
}

void App::on_monitors_changed() {
  Impl& m = *impl_;
  Window* window = main_window(m.platform);
  if (!m.state || window == nullptr) return;
  m.state->screens.on_monitors_changed(m.platform);
  m.state->screenSaver.on_monitors_changed();
  (void)window->emit(identity::kDisplaysEvent, m.state->screens.displays_json(m.platform));
}

void App::on_closed() { impl_->platform.dispatcher->request_exit(0); }

void App::on_page_message(const std::string& document_url, const std::string& message,
                          std::function<void(Result<std::string>)> reply) {
  receive_page_message(
      document_url, message,
      [this](const std::string& cmd, const nlohmann::json& args, CommandReply done) {
        Impl& m = *impl_;
        if (!m.state) return done(fail(kNotReadyText));
        dispatch_command(CommandContext{m.platform, *m.state}, cmd, args, std::move(done));
      },
      std::move(reply));
}

}  // namespace tkw

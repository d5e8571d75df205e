// The shell's core: set-up, the window and run event handlers, the command
// table and the tray handlers. Knows nothing of any toolkit; everything
// platform-specific arrives through Platform.
//
// Threading: every method runs on the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform.h"
#include "result.h"

namespace tkw {

struct AppState;

// True when any argument (the program path included) is exactly
// "--from-autostart".
bool is_from_autostart(int argc, const char* const* argv);

class App final : public WindowEventHandler, public PageMessageHandler {
 public:
  explicit App(Platform platform);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The one-time set-up step: data folder, preferences, window state,
  // autostart, tray, presentation. Runs after the backend has created the
  // hidden main window and before any other event is handled. On failure
  // nothing has been shown or written and the process must end.
  Status setup(bool from_autostart, const Result<std::filesystem::path>& data_dir);
  // The same, with the folder resolved from the platform's known folders.
  Status setup(bool from_autostart);

  // The document has been asked to load: from now on a page that ends or
  // stops answering is replaced (page_watch.h).
  void watch_page();

  // Valid after a successful setup().
  const std::filesystem::path& data_dir() const;

  // The shared state record; null before a successful setup().
  AppState* state();

  // WindowEventHandler
  void on_resized() override;
  void on_moved() override;
  CloseDecision on_close_requested() override;
  // The main window closed: with no window left the program ends (code 0).
  void on_closed() override;
  void on_exit_requested() override;
  void on_visibility_changed() override;
  void on_page_ended() override;
  // Follows the chosen monitor and tells the page the new list.
  void on_monitors_changed() override;
  // Shown, restored, focused, also from the tray.
  void on_activation_requested() override;
  // As the tray's Exit: saves the geometry, ends with 0, never hides.
  void on_quit_requested() override;
  void on_forced_exit() override;

  // PageMessageHandler: origin check, envelope and argument rules, then the
  // command table (bridge.h, commands.h).
  void on_page_message(const std::string& document_url, const std::string& message,
                       std::function<void(Result<std::string>)> reply) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tkw

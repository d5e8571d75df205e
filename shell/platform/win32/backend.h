// The Windows backend: Win32 + WebView2 behind the platform seam. Builds the
// message loop, the hidden main window, the tray, the small facilities and
// the WebView2 host, and hands them to the core (startup.h). UI thread only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "autostart.h"
#include "dispatcher.h"
#include "execution_state.h"
#include "file_dialog.h"
#include "idle.h"
#include "known_folders.h"
#include "main_window.h"
#include "notify_icon.h"
#include "saver_surface.h"
#include "startup.h"
#include "url_opener.h"
#include "webview_host.h"

namespace tkw::win32 {

// The exit status of a program that could not start or keep its web view.
inline constexpr int kStartFailed = 1;

// Per-monitor DPI awareness (v2), a safe DLL search path, COM on this thread
// and the AppUserModelID that the Start menu shortcut carries too (the
// taskbar then groups the window with the shortcut). Call first, before any
// window exists.
void init_process();

// A message box with `text`, titled with the program's name.
void show_error(const std::string& text);
void show_info(const std::string& text);

struct BackendOptions {
  // Started as a screen saver: its own window class, the document as a
  // screen saver shows it.
  bool screen_saver = false;
  // The settings panel open: at start, or in the running instance.
  bool open_settings = false;
};

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(HINSTANCE instance, BackendOptions options = {});
  ~Win32Backend() override;

  KnownFolders& known_folders() override { return known_folders_; }
  // One instance per sign-in session: a named mutex in the session's own
  // namespace, held for the life of the process.
  InstanceClaim claim_instance() override;
  void activate_first_instance() override;
  // Fails before any window exists when WebView2's loader or runtime is
  // missing. The web view's profile stays on this machine, under the local
  // application-data folder, not in the roaming `data_dir`.
  Result<Platform> build(const Result<std::filesystem::path>& data_dir) override;
  void connect(WindowEventHandler& events, PageMessageHandler& messages) override;
  void serve(const std::filesystem::path& data_dir) override;
  int run() override;
  void report_start_failure(const std::string& reason) override;

  // The main window, once built; null before.
  HWND main_window() const { return window_ ? window_->hwnd() : nullptr; }

 private:
  HINSTANCE instance_;
  BackendOptions options_;
  // Set by build(): no WebView2 Runtime is installed, so the start failure
  // offers Microsoft's download page.
  bool runtime_missing_ = false;
  HANDLE instance_mutex_ = nullptr;
  Win32KnownFolders known_folders_;
  // The folder the local-file origin serves; unset until serve().
  std::optional<std::filesystem::path> local_root_;
  // Built in build(), in this order, and destroyed in reverse.
  std::optional<Win32Dispatcher> dispatcher_;
  std::unique_ptr<MainWindow> window_;
  std::optional<ShellTray> tray_;
  std::optional<ShellFileDialog> file_dialog_;
  std::optional<ShellUrlOpener> url_opener_;
  std::optional<RunKeyRegistrar> autostart_;
  std::optional<ExecutionStateInhibitor> screen_;
  // The clock's own screen saver; not in a run as tockwell.scr.
  std::optional<LastInputIdleWatch> idle_;
  std::optional<Win32SaverSurface> saver_;
  std::unique_ptr<WebViewHost> host_;
};

}  // namespace tkw::win32

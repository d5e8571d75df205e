// The Linux backend: GTK 3 + WebKitGTK 4.1 behind the platform seam. Builds
// the event loop, the web context and profile, the hidden main window, the
// tray, the screen inhibitor and the small facilities, and hands them to the
// core (startup.h). UI thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "automation.h"
#include "dispatcher.h"
#include "file_dialog.h"
#include "idle.h"
#include "inhibit.h"
#include "instance.h"
#include "main_window.h"
#include "saver_surface.h"
#include "startup.h"
#include "url_opener.h"
#include "web_context.h"
#include "xdg.h"

namespace tkw::gtk {

class GtkBackend final : public Backend {
 public:
  // `argc`/`argv`: the command line, for GTK's own options. `automation`
  // (may be null) drives the web view for WebDriver.
  GtkBackend(int argc, char** argv, Automation* automation);
  ~GtkBackend() override;

  KnownFolders& known_folders() override { return known_folders_; }
  InstanceClaim claim_instance() override { return instance_.claim(); }
  void activate_first_instance() override { instance_.activate_first(); }
  Result<Platform> build(const Result<std::filesystem::path>& data_dir) override;
  void connect(WindowEventHandler& events, PageMessageHandler& messages) override;
  void serve(const std::filesystem::path& data_dir) override;
  int run() override;

 private:
  int argc_;
  char** argv_;
  Automation* automation_;
  xdg::XdgKnownFolders known_folders_;
  SingleInstance instance_;
  // Built in build(), in this order, and destroyed in reverse.
  std::optional<GtkDispatcher> dispatcher_;
  std::optional<WebContext> web_context_;
  std::optional<MainWindow> window_;
  std::unique_ptr<Tray> tray_;
  std::optional<GtkFileDialog> file_dialog_;
  std::optional<GioUrlOpener> url_opener_;
  std::optional<BusScreenInhibitor> screen_;
  std::unique_ptr<DesktopIdleWatch> idle_;
  std::optional<GtkSaverSurface> saver_;
  std::optional<xdg::AutostartEntry> autostart_;
};

}  // namespace tkw::gtk

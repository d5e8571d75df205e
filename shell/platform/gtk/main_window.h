// The main window: a GtkWindow holding the web view (web_view.h), its
// geometry and states, and the window events it reports to the core.
// UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>

#include "automation.h"
#include "platform.h"
#include "web_context.h"
#include "web_view.h"

namespace tkw::gtk {

class MainWindow final : public Window {
 public:
  // Creates the window hidden, with its web view and the bridge; nothing is
  // loaded yet. `automation` (may be null) gets the view when this run is
  // driven by WebDriver; its session's close asks `dispatcher` to exit.
  MainWindow(WebContext& context, Dispatcher& dispatcher, Automation* automation);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void set_handlers(WindowEventHandler* events, PageMessageHandler* messages);
  void set_icon(const TrayIconImage& icon);
  // Navigates to the application document.
  void load_document() { web_view_.load_document(); }

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  // The connected GDK monitor the core knows as `monitor`, or null.
  GdkMonitor* monitor_for(const MonitorInfo& monitor) const;  // monitors.cpp
  WebKitWebView* web_view() const { return web_view_.get(); }

  bool exists() const override { return !closed_; }

 protected:
  Status set_focusable_impl(bool focusable) override;
  Status set_size_impl(PhysicalSize size) override;
  Status set_position_impl(PhysicalPosition pos) override;
  Status set_fullscreen_impl(bool fullscreen) override;
  Status maximize_impl() override;
  Status minimize_impl() override;
  Status unminimize_impl() override;
  Status show_impl() override;
  Status hide_impl() override;
  Status focus_impl() override;

  Result<bool> is_visible_impl() override;
  Result<bool> is_minimized_impl() override;
  Result<bool> is_maximized_impl() override;
  Result<bool> is_fullscreen_impl() override;
  Result<bool> is_occluded_impl() override;
  Result<PhysicalSize> inner_size_impl() override;
  Result<PhysicalPosition> outer_position_impl() override;
  // monitors.cpp
  Result<std::vector<WorkArea>> monitor_work_areas_impl() override;
  Result<std::vector<MonitorInfo>> monitors_impl() override;
  Result<MonitorInfo> current_monitor_impl() override;
  Status set_fullscreen_on_impl(const MonitorInfo& monitor) override;

  Status reload_page_impl() override {
    web_view_.load_document();
    return {};
  }
  Status end_page_impl() override {
    web_view_.end_web_process();
    return {};
  }

  std::string document_url_impl() override { return web_view_.uri(); }
  Status post_to_page_impl(const std::string& message) override {
    return web_view_.bridge().post(message);
  }

 private:
  // What a hidden window answers: its state when it was last shown, as a
  // window hidden to the tray keeps its size, place and maximised state.
  struct Snapshot {
    GdkWindowState state;
    Result<PhysicalSize> size;
    Result<PhysicalPosition> position;
  };

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_map_changed(GtkWidget*, gpointer self);
  static gboolean on_visibility_notify(GtkWidget*, GdkEventVisibility* event, gpointer self);

  int scale() const;
  MonitorInfo describe(GdkMonitor* monitor) const;  // monitors.cpp
  // Reports monitors coming, going or changing to the core (monitors.cpp).
  void watch_monitors();
  void unwatch_monitors();
  static void on_monitors_changed(gpointer self);
  static void on_monitor_added(GdkDisplay*, GdkMonitor* monitor, gpointer self);
  GdkWindowState live_state() const;
  GdkWindowState state() const;
  Result<PhysicalSize> live_inner_size() const;
  Result<PhysicalPosition> live_outer_position() const;
  void schedule_report(bool resized, bool moved);
  void report();

  Dispatcher& dispatcher_;
  WebView web_view_;
  GtkWidget* window_ = nullptr;
  WindowEventHandler* events_ = nullptr;
  GdkPixbuf* icon_ = nullptr;

  // A close went through: the window is off screen for good and the program
  // is ending. Every later call fails (Window's guard), as on a destroyed
  // window.
  bool closed_ = false;
  // The X server's last word on the mapped window: fully obscured (another
  // workspace, or covered whole). Compositing window managers never say so.
  bool obscured_ = false;
  std::optional<Snapshot> hidden_;
  // A fullscreen request the window manager has not confirmed yet: the
  // window reports the requested state until it does, so that a query right
  // after a toggle sees the toggle.
  std::optional<bool> pending_fullscreen_;
  struct Configure {
    int x, y, width, height;
  };
  std::optional<Configure> last_configure_;
  std::optional<PhysicalSize> normal_size_;
  std::optional<PhysicalPosition> normal_position_;
  bool report_resized_ = false;
  bool report_moved_ = false;
  guint report_source_ = 0;
  guint monitors_source_ = 0;
};

}  // namespace tkw::gtk

// The main window: a GtkWindow holding the WebKitWebView that shows the page,
// the injected bridge, command dispatch to the core and event emission.
// UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>

#include "automation.h"
#include "platform.h"
#include "web_context.h"

namespace tkw::gtk {

class MainWindow final : public Window {
 public:
  // Creates the window hidden, with its web view and the bridge; nothing is
  // loaded yet. `automation` (may be null) gets the view when this run is
  // driven by WebDriver. `dispatcher` receives the exit request when the
  // window closes.
  MainWindow(WebContext& context, Dispatcher& dispatcher, Automation* automation);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void set_handlers(WindowEventHandler* events, CommandHandler* commands);
  void set_icon(const TrayIconImage& icon);
  // Navigates to the application document.
  void load_document();

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }

  bool exists() const override { return !closed_; }

  Status set_focusable(bool focusable) override;
  Status set_size(PhysicalSize size) override;
  Status set_position(PhysicalPosition pos) override;
  Status set_fullscreen(bool fullscreen) override;
  Status maximize() override;
  Status minimize() override;
  Status unminimize() override;
  Status show() override;
  Status hide() override;
  Status focus() override;

  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_fullscreen() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<std::vector<WorkArea>> monitor_work_areas() override;  // monitors.cpp

  Status emit(const std::string& event, const std::string& payload_json) override;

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
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_zoom_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer self);

  bool page_is_app() const;
  int scale() const;
  GdkWindowState live_state() const;
  GdkWindowState state() const;
  Result<PhysicalSize> live_inner_size() const;
  Result<PhysicalPosition> live_outer_position() const;
  void schedule_report(bool resized, bool moved);
  void report();

  WebContext& context_;
  Dispatcher& dispatcher_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WindowEventHandler* events_ = nullptr;
  CommandHandler* commands_ = nullptr;
  GdkPixbuf* icon_ = nullptr;

  // A close went through: the window is off screen for good and the program
  // is ending. Every later request fails, as on a destroyed window.
  bool closed_ = false;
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
  gint64 last_restart_us_ = 0;
  bool report_resized_ = false;
  bool report_moved_ = false;
  guint report_source_ = 0;
};

}  // namespace tkw::gtk

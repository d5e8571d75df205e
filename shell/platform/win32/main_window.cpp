#include "main_window.h"

#include <dwmapi.h>

#include <algorithm>
#include <utility>

#include "dispatcher.h"
#include "identity.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {
constexpr UINT_PTR kOcclusionTimer = 0x7c1;
// The one main window of the process, for the window-event hooks, which
// carry no context of their own. UI thread.
MainWindow* occlusion_window = nullptr;
}  // namespace

namespace {

constexpr DWORD kFramedStyle = WS_OVERLAPPEDWINDOW;
// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later).
constexpr DWORD kDarkModeAttribute = 20;

COLORREF background_colour() {
  const auto& c = identity::kWindowBackgroundRgba;
  return RGB(c[0], c[1], c[2]);
}

LONG scale(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

Status last_error() { return fail(win32_error_text(GetLastError())); }

HICON load_app_icon(HINSTANCE instance, int metric_x, int metric_y, UINT dpi) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                       GetSystemMetricsForDpi(metric_x, dpi),
                                       GetSystemMetricsForDpi(metric_y, dpi), LR_DEFAULTCOLOR));
}

bool apps_use_dark_theme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0;
}

}  // namespace

bool make_process_dpi_aware() {
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
  return GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) ==
         DPI_AWARENESS_PER_MONITOR_AWARE;
}

MainWindow::MainWindow(HINSTANCE instance, Win32Dispatcher& dispatcher, const wchar_t* window_class)
    : dispatcher_(dispatcher) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // What the window shows before the web view has painted.
  wc.hbrBackground = CreateSolidBrush(background_colour());
  wc.lpszClassName = window_class;
  RegisterClassExW(&wc);

  const std::wstring title = widen(identity::kWindowTitle);
  hwnd_ = CreateWindowExW(0, window_class, title.c_str(), kFramedStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                          this);
  if (hwnd_ == nullptr) return;

  const UINT window_dpi = dpi();
  big_icon_ = load_app_icon(instance, SM_CXICON, SM_CYICON, window_dpi);
  small_icon_ = load_app_icon(instance, SM_CXSMICON, SM_CYSMICON, window_dpi);
  if (big_icon_ != nullptr) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  if (small_icon_ != nullptr) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  apply_system_theme();

  requested_client_ = {scale(identity::kWindowWidth, window_dpi),
                        scale(identity::kWindowHeight, window_dpi)};
  const SIZE outer = outer_for_client(requested_client_.cx, requested_client_.cy);
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Other windows covering this one, or a switch of virtual desktop: the
  // events come through this thread's message loop.
  occlusion_window = this;
  const std::pair<DWORD, DWORD> ranges[] = {
      {EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND},
      {EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND},
      {EVENT_OBJECT_SHOW, EVENT_OBJECT_HIDE},
      {EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE},
      {EVENT_OBJECT_CLOAKED, EVENT_OBJECT_UNCLOAKED}};
  for (const auto& [first, last] : ranges) {
    if (HWINEVENTHOOK hook = SetWinEventHook(first, last, nullptr, on_win_event, 0, 0,
                                             WINEVENT_OUTOFCONTEXT)) {
      hooks_.push_back(hook);
    }
  }
}

MainWindow::~MainWindow() {
  for (HWINEVENTHOOK hook : hooks_) UnhookWinEvent(hook);
  if (occlusion_window == this) occlusion_window = nullptr;
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

void MainWindow::set_content(WindowContent* content) {
  content_ = content;
  if (content_ != nullptr && hwnd_ != nullptr) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    content_->resize(client);
  }
}

UINT MainWindow::dpi() const {
  const UINT value = hwnd_ != nullptr ? GetDpiForWindow(hwnd_) : 0;
  return value != 0 ? value : USER_DEFAULT_SCREEN_DPI;
}

SIZE MainWindow::outer_for_client(LONG width, LONG height) const {
  RECT rect{0, 0, width, height};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi());
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void MainWindow::apply_system_theme() {
  const BOOL dark = apps_use_dark_theme() ? TRUE : FALSE;
  DwmSetWindowAttribute(hwnd_, kDarkModeAttribute, &dark, sizeof dark);
}

// ---- requests -------------------------------------------------------------

Status MainWindow::set_focusable_impl(bool focusable) {
  focusable_ = focusable;
  LONG_PTR ex_style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
  ex_style = focusable ? (ex_style & ~WS_EX_NOACTIVATE) : (ex_style | WS_EX_NOACTIVATE);
  SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex_style);
  return {};
}

Status MainWindow::set_size_impl(PhysicalSize size) {
  requested_client_ = {static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
  const SIZE outer = outer_for_client(requested_client_.cx, requested_client_.cy);
  if (!SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return last_error();
  }
  return {};
}

Status MainWindow::set_position_impl(PhysicalPosition pos) {
  const UINT dpi_before = dpi();
  placing_ = true;
  const BOOL moved =
      SetWindowPos(hwnd_, nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  placing_ = false;
  if (!moved) return last_error();
  // On a monitor of another scale the frame has another thickness: keep the
  // client area at the size asked for, in physical pixels.
  if (dpi() != dpi_before && requested_client_.cx > 0) {
    return set_size_impl({static_cast<std::uint32_t>(requested_client_.cx),
                     static_cast<std::uint32_t>(requested_client_.cy)});
  }
  return {};
}

Status MainWindow::enter_fullscreen(HMONITOR target) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(target, &monitor)) return fail("The window's monitor is unknown.");
  if (!fullscreen_) {
    const bool visible = IsWindowVisible(hwnd_) != FALSE;
    restore_maximized_ = visible ? IsZoomed(hwnd_) != FALSE : maximize_on_show_;
    maximize_on_show_ = false;
    // Leave the maximized state first, so that the frame and rectangle saved
    // are the restored ones.
    if (visible && IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    saved_style_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    GetWindowRect(hwnd_, &saved_rect_);
    fullscreen_ = true;
    SetWindowLongPtrW(hwnd_, GWL_STYLE,
                      saved_style_ & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
  }
  const RECT& r = monitor.rcMonitor;
  SetWindowPos(hwnd_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
  report_fullscreen_change();
  return {};
}

Status MainWindow::set_fullscreen_impl(bool fullscreen) {
  if (fullscreen == fullscreen_) return {};
  const bool visible = IsWindowVisible(hwnd_) != FALSE;
  if (fullscreen) return enter_fullscreen(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
  fullscreen_ = false;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, saved_style_);
  const RECT& r = saved_rect_;
  SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
  if (restore_maximized_) {
    if (visible) {
      ShowWindow(hwnd_, SW_MAXIMIZE);
    } else {
      maximize_on_show_ = true;
    }
  }
  report_fullscreen_change();
  return {};
}

// Fullscreen changes reach the core as resizes, but a window whose client
// area keeps its size (a frame as wide as the screen's edge around it) gets
// no WM_SIZE: the change is told here as well.
void MainWindow::report_fullscreen_change() {
  if (handler_ != nullptr) handler_->on_resized();
}

Status MainWindow::maximize_impl() {
  if (fullscreen_) {
    restore_maximized_ = true;
  } else if (!IsWindowVisible(hwnd_)) {
    maximize_on_show_ = true;
  } else {
    ShowWindow(hwnd_, SW_MAXIMIZE);
  }
  return {};
}

Status MainWindow::minimize_impl() {
  ShowWindow(hwnd_, SW_MINIMIZE);
  return {};
}

Status MainWindow::unminimize_impl() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return {};
}

Status MainWindow::show_impl() {
  if (IsWindowVisible(hwnd_)) return {};
  int command = focusable_ ? SW_SHOW : SW_SHOWNA;
  if (maximize_on_show_) command = SW_SHOWMAXIMIZED;
  maximize_on_show_ = false;
  ShowWindow(hwnd_, command);
  return {};
}

Status MainWindow::hide_impl() {
  ShowWindow(hwnd_, SW_HIDE);
  return {};
}

Status MainWindow::focus_impl() {
  if (!focusable_) return fail("The window cannot take the focus now.");
  // Windows refuses the foreground to a process the user is not working
  // with; the taskbar button then flashes instead.
  if (!SetForegroundWindow(hwnd_)) return fail("The window could not be brought to the front.");
  if (content_ != nullptr) content_->focus();
  return {};
}

// ---- queries --------------------------------------------------------------

Result<bool> MainWindow::is_visible_impl() {
  return IsWindowVisible(hwnd_) != FALSE;
}

Result<bool> MainWindow::is_minimized_impl() {
  return IsIconic(hwnd_) != FALSE;
}

Result<bool> MainWindow::is_maximized_impl() {
  if (fullscreen_) return false;
  if (!IsWindowVisible(hwnd_)) return maximize_on_show_;
  // Minimised, it is maximised again when restored.
  if (IsIconic(hwnd_)) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(hwnd_, &placement)) return fail(win32_error_text(GetLastError()));
    return (placement.flags & WPF_RESTORETOMAXIMIZED) != 0;
  }
  return IsZoomed(hwnd_) != FALSE;
}

Result<bool> MainWindow::is_fullscreen_impl() {
  return fullscreen_;
}

// A minimised window's own rectangle is its icon's (far off screen): its
// size and place are those it is restored to, from its placement, which
// Windows gives in workspace coordinates (offset by the panels at the top
// and left of the monitor's work area).
std::optional<RECT> MainWindow::restored_rect() const {
  if (!IsIconic(hwnd_)) return std::nullopt;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(hwnd_, &placement)) return std::nullopt;
  RECT r = placement.rcNormalPosition;
  if (!(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &monitor)) {
      OffsetRect(&r, monitor.rcWork.left - monitor.rcMonitor.left,
                 monitor.rcWork.top - monitor.rcMonitor.top);
    }
  }
  return r;
}

Result<PhysicalSize> MainWindow::inner_size_impl() {
  if (const std::optional<RECT> restored = restored_rect()) {
    const SIZE frame = outer_for_client(0, 0);
    return PhysicalSize{
        static_cast<std::uint32_t>(std::max<LONG>(restored->right - restored->left - frame.cx, 0)),
        static_cast<std::uint32_t>(std::max<LONG>(restored->bottom - restored->top - frame.cy, 0))};
  }
  RECT client{};
  if (!GetClientRect(hwnd_, &client)) return fail(win32_error_text(GetLastError()));
  return PhysicalSize{static_cast<std::uint32_t>(client.right - client.left),
                      static_cast<std::uint32_t>(client.bottom - client.top)};
}

Result<PhysicalPosition> MainWindow::outer_position_impl() {
  if (const std::optional<RECT> restored = restored_rect()) {
    return PhysicalPosition{restored->left, restored->top};
  }
  RECT rect{};
  if (!GetWindowRect(hwnd_, &rect)) return fail(win32_error_text(GetLastError()));
  return PhysicalPosition{rect.left, rect.top};
}

Result<std::vector<WorkArea>> MainWindow::monitor_work_areas_impl() {
  std::vector<WorkArea> areas;
  const auto add = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    auto& out = *reinterpret_cast<std::vector<WorkArea>*>(data);
    const RECT& r = info.rcWork;
    const WorkArea area{r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
                        static_cast<std::uint32_t>(r.bottom - r.top)};
    // The primary monitor first.
    if (info.dwFlags & MONITORINFOF_PRIMARY) {
      out.insert(out.begin(), area);
    } else {
      out.push_back(area);
    }
    return TRUE;
  };
  if (!EnumDisplayMonitors(nullptr, nullptr, add, reinterpret_cast<LPARAM>(&areas)) ||
      areas.empty()) {
    return fail("The monitors are unknown.");
  }
  return areas;
}

std::string MainWindow::document_url_impl() {
  return content_ != nullptr ? content_->document_url() : std::string();
}

Status MainWindow::post_to_page_impl(const std::string& message) {
  if (content_ == nullptr) return fail("The page is not loaded.");
  return content_->post(message);
}

void MainWindow::report_visibility() {
  const bool on_screen = hwnd_ != nullptr && IsWindowVisible(hwnd_) && !IsIconic(hwnd_);
  const bool occluded = on_screen && compute_occluded();
  if (on_screen == on_screen_ && occluded == occluded_) return;
  on_screen_ = on_screen;
  occluded_ = occluded;
  if (handler_ != nullptr) handler_->on_visibility_changed();
}

Result<bool> MainWindow::is_occluded_impl() { return on_screen_ && occluded_; }

bool MainWindow::compute_occluded() const {
  BOOL cloaked = FALSE;
  if (SUCCEEDED(DwmGetWindowAttribute(hwnd_, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked) {
    return true;
  }
  RECT mine{};
  if (!GetWindowRect(hwnd_, &mine) || IsRectEmpty(&mine)) return false;
  HRGN left = CreateRectRgnIndirect(&mine);
  // What the windows above this one (in z-order) leave of it.
  for (HWND above = GetWindow(hwnd_, GW_HWNDPREV); above != nullptr;
       above = GetWindow(above, GW_HWNDPREV)) {
    if (!IsWindowVisible(above) || IsIconic(above)) continue;
    BOOL other_cloaked = FALSE;
    DwmGetWindowAttribute(above, DWMWA_CLOAKED, &other_cloaked, sizeof other_cloaked);
    // See-through windows (layered, click-through overlays) cover nothing.
    const LONG_PTR ex = GetWindowLongPtrW(above, GWL_EXSTYLE);
    if (other_cloaked || (ex & (WS_EX_LAYERED | WS_EX_TRANSPARENT))) continue;
    RECT theirs{};
    if (!GetWindowRect(above, &theirs)) continue;
    HRGN cover = CreateRectRgnIndirect(&theirs);
    CombineRgn(left, left, cover, RGN_DIFF);
    DeleteObject(cover);
  }
  RECT box{};
  const int kind = GetRgnBox(left, &box);
  DeleteObject(left);
  return kind == NULLREGION;
}

void CALLBACK MainWindow::on_win_event(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG, DWORD,
                                       DWORD) {
  if (object != OBJID_WINDOW || hwnd == nullptr) return;
  // Only top-level windows matter.
  if (GetAncestor(hwnd, GA_ROOT) != hwnd) return;
  if (occlusion_window != nullptr) occlusion_window->schedule_occlusion_check();
}

void MainWindow::schedule_occlusion_check() {
  if (hwnd_ != nullptr && on_screen_) SetTimer(hwnd_, kOcclusionTimer, 250, nullptr);
}

// ---- messages -------------------------------------------------------------

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

namespace {

UINT activation_message() {
  static const UINT message = RegisterWindowMessageW(L"dev.quarn.tockwell.activate");
  return message;
}

// The installer and the uninstaller send it to the window of class
// kMainWindowClass before they replace or remove the program's files
// (packaging/windows/tockwell.nsi): the program ends as on the tray's Exit.
// A WM_CLOSE would only hide the window while it goes to the tray.
UINT quit_message() {
  static const UINT message = RegisterWindowMessageW(kQuitMessageName);
  return message;
}

}  // namespace

bool MainWindow::activate_running_instance(bool open_settings) {
  // The first instance may still be building its window.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (HWND other = FindWindowW(kMainWindowClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(other, &pid);
      // Coming forward is the other process's to do: let it.
      AllowSetForegroundWindow(pid);
      return PostMessageW(other, activation_message(), open_settings ? 1 : 0, 0) != FALSE;
    }
    Sleep(100);
  }
  return false;
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == activation_message() && msg != 0) {
    if (handler_ != nullptr) handler_->on_activation_requested();
    if (wp == 1 && on_open_settings_) on_open_settings_();
    return 0;
  }
  if (msg == quit_message() && msg != 0) {
    if (handler_ != nullptr) {
      handler_->on_quit_requested();
    } else {
      dispatcher_.request_exit(0);
    }
    return 0;
  }
  switch (msg) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      const UINT window_dpi = dpi();
      const SIZE min = outer_for_client(scale(identity::kMinWindowWidth, window_dpi),
                                        scale(identity::kMinWindowHeight, window_dpi));
      info->ptMinTrackSize = {min.cx, min.cy};
      // The default limit is about the screen's size; a size asked for in
      // physical pixels (a saved one, say) is applied whole all the same.
      if (requested_client_.cx > 0) {
        const SIZE asked = outer_for_client(requested_client_.cx, requested_client_.cy);
        info->ptMaxTrackSize.x = std::max(info->ptMaxTrackSize.x, asked.cx);
        info->ptMaxTrackSize.y = std::max(info->ptMaxTrackSize.y, asked.cy);
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // A move made by set_position() keeps the size it asked for; a move
      // by the user takes the size Windows proposes for the new scale.
      if (!placing_) {
        const auto* suggested = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_SHOWWINDOW:
      if (content_ != nullptr) content_->set_visible(wp != FALSE && !IsIconic(hwnd_));
      break;
    case WM_WINDOWPOSCHANGED: {
      // Sent after a show or hide has taken effect (WM_SHOWWINDOW comes
      // before it). DefWindowProc still turns it into WM_SIZE and WM_MOVE.
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
      if (pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) report_visibility();
      // Moved, resized or restacked: what covers it may have changed.
      schedule_occlusion_check();
      break;
    }
    case WM_ACTIVATE:
      // Another window came to the front, or this one did.
      schedule_occlusion_check();
      break;
    case WM_SIZE:
      if (content_ != nullptr) {
        RECT client{};
        GetClientRect(hwnd_, &client);
        content_->resize(client);
        content_->set_visible(wp != SIZE_MINIMIZED && IsWindowVisible(hwnd_));
      }
      if (handler_ != nullptr) handler_->on_resized();
      report_visibility();  // minimized or restored
      return 0;
    case WM_MOVE:
      if (content_ != nullptr) content_->moved();
      if (handler_ != nullptr) handler_->on_moved();
      return 0;
    case WM_SETFOCUS:
      if (content_ != nullptr) content_->focus();
      return 0;
    case WM_MOUSEACTIVATE:
      if (!focusable_) return MA_NOACTIVATE;
      break;
    case WM_DISPLAYCHANGE:
      // A monitor came or went, or one changed its resolution.
      if (handler_ != nullptr) handler_->on_monitors_changed();
      break;
    case WM_SETTINGCHANGE:
      if (lp != 0 && lstrcmpW(reinterpret_cast<const wchar_t*>(lp), L"ImmersiveColorSet") == 0) {
        apply_system_theme();
      }
      break;
    case WM_CLOSE:
      if (handler_ != nullptr &&
          handler_->on_close_requested() == WindowEventHandler::CloseDecision::Cancel) {
        return 0;
      }
      DestroyWindow(hwnd_);
      return 0;
    case WM_ENDSESSION:
      // The session ends once this returns: save now, not from the loop.
      if (wp != FALSE) dispatcher_.request_exit(0);
      return 0;
    case WM_TIMER:
      if (wp != kOcclusionTimer) break;
      KillTimer(hwnd_, kOcclusionTimer);
      report_visibility();
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      content_ = nullptr;
      // With its only window gone the program ends (the core asks for it).
      if (handler_ != nullptr) {
        handler_->on_closed();
      } else {
        dispatcher_.request_exit(0);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace tkw::win32

/*
 * Keeps one icon in the notification area and turns the shell's messages about it into a primary
 * click or a popup menu, both answered through callbacks in the configuration. A hidden window
 * receives those messages and owns the menu, so create() has to succeed before set_visible() can.
 * Each call to the shell is built from the current members, which lets the icon be added again
 * with the same picture, tip and visibility after the taskbar restarts.
 */
#include "notify_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>
#include <utility>

#include "icon.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {

constexpr wchar_t kClassName[] = L"TockwellTray";

}  // namespace

ShellTray::~ShellTray() {
  if (added_) {
    // The shell finds the icon by window and id alone, so no flags are needed; this has to happen
    // while the window still exists.
    NOTIFYICONDATAW data = icon_data(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (icon_ != nullptr) DestroyIcon(icon_);
}

NOTIFYICONDATAW ShellTray::icon_data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon_;
  const std::wstring tip = widen(config_.tooltip);
  // Copies at most one character less than the array holds; the zeroed struct supplies the
  // terminator for a longer tip.
  wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
  data.dwState = visible_ ? 0 : NIS_HIDDEN;
  data.dwStateMask = NIS_HIDDEN;
  return data;
}

bool ShellTray::add_icon() {
  NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE | NIF_SHOWTIP);
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (!added_) return false;
  // Version 4: one NIN_SELECT per primary click at its release, and
  // WM_CONTEXTMENU for the secondary button and the keyboard.
  data.uVersion = NOTIFYICON_VERSION_4;
  // The answer decides how window_proc unpacks every callback message, as the two layouts differ.
  version4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
  return true;
}

Status ShellTray::create(TrayConfig config) {
  if (hwnd_ != nullptr) return fail("The tray icon already exists.");
  config_ = std::move(config);
  icon_ = icon_from_rgba(config_.icon);
  if (icon_ == nullptr) return fail("the application icon is configured");

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  // A hidden top-level window, not a message-only one: those get no broadcasts, and TaskbarCreated
  // is a broadcast.
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                          nullptr, wc.hInstance, nullptr);
  if (hwnd_ == nullptr) return fail(win32_error_text(GetLastError()));
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // An elevated process would otherwise never hear of a restarted Explorer.
  ChangeWindowMessageFilterEx(hwnd_, taskbar_created_, MSGFLT_ALLOW, nullptr);

  visible_ = false;
  // A failed add is no error here: without a taskbar, the window waits for TaskbarCreated and adds
  // the icon then.
  add_icon();
  return {};
}

Status ShellTray::set_visible(bool visible) {
  if (hwnd_ == nullptr) return fail("The tray icon does not exist.");
  const bool before = visible_;
  visible_ = visible;
  if (!added_) return {};  // applied when the taskbar comes
  NOTIFYICONDATAW data = icon_data(NIF_STATE);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
    // Put back so that a later icon_data() matches what the shell still shows.
    visible_ = before;
    return fail("The notification-area icon could not be changed.");
  }
  return {};
}

void ShellTray::primary_click() {
  if (config_.on_primary_click) config_.on_primary_click();
}

void ShellTray::show_menu(POINT anchor) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (std::size_t i = 0; i < config_.menu.size(); ++i) {
    const TrayMenuItem& item = config_.menu[i];
    if (item.separator()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
      // Ids are index + 1 because 0 means nothing was chosen: the entry at index 2 gets id 3, and
      // menu[3 - 1] finds it again. Separators use up an index too.
      AppendMenuW(menu, flags, i + 1, widen(item.label).c_str());
    }
  }
  // Without the foreground the menu would not close when the user clicks
  // elsewhere (KB135788).
  SetForegroundWindow(hwnd_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const auto chosen = static_cast<std::size_t>(TrackPopupMenuEx(
      menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, anchor.x,
      anchor.y, hwnd_, nullptr));
  // The customary empty message after a tray menu, so that the menu closes properly the next time
  // it opens.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen >= 1 && chosen <= config_.menu.size() && config_.on_menu_item) {
    config_.on_menu_item(config_.menu[chosen - 1].id);
  }
}

LRESULT CALLBACK ShellTray::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<ShellTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  // A failed registration leaves 0, which is also WM_NULL, the message show_menu() posts; hence
  // the second test.
  if (msg == self->taskbar_created_ && msg != 0) {
    self->add_icon();
    return 0;
  }
  if (msg != kCallbackMessage) return DefWindowProcW(hwnd, msg, wp, lp);

  // Enter and Space on the focused icon come as NIN_KEYSELECT (some shells
  // send it twice for one Enter: a repeat within the double-click time is
  // the same press); the context-menu key and Shift+F10 as WM_CONTEXTMENU.
  const UINT event = self->version4_ ? LOWORD(lp) : static_cast<UINT>(lp);
  switch (event) {
    case NIN_KEYSELECT: {
      const ULONGLONG now = GetTickCount64();
      // 0 means no press yet. With a double-click time of 500 ms, presses at 1000 and 1200 count
      // once; the repeat also moves the time on, so one at 1600 is still a repeat.
      const bool repeat = self->last_key_select_ != 0 &&
                          now - self->last_key_select_ < GetDoubleClickTime();
      self->last_key_select_ = now;
      if (!repeat) self->primary_click();
      break;
    }
    case WM_CONTEXTMENU:
      if (self->version4_) {
        // Version 4 packs the anchor into wp; the signed macros keep coordinates negative on
        // monitors left of or above the primary one.
        self->show_menu({GET_X_LPARAM(wp), GET_Y_LPARAM(wp)});
      } else {
        POINT cursor{};
        GetCursorPos(&cursor);
        self->show_menu(cursor);
      }
      break;
    // Version 4: one NIN_SELECT per primary click, at its release; shells
    // without it send plain mouse messages.
    case NIN_SELECT:
      if (self->version4_) self->primary_click();
      break;
    case WM_LBUTTONUP:
      // Version 4 shells send this besides NIN_SELECT, so acting on both would count one click
      // twice.
      if (!self->version4_) self->primary_click();
      break;
    case WM_RBUTTONUP:
      if (!self->version4_) {
        POINT cursor{};
        GetCursorPos(&cursor);
        self->show_menu(cursor);
      }
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace tkw::win32

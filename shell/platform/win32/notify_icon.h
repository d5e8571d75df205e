// The notification-area icon (Shell_NotifyIconW) and its menu. UI thread.
//
// The icon belongs to a hidden top-level window of its own, which receives
// the icon's callback messages and Explorer's "TaskbarCreated" broadcast
// (message-only windows get no broadcasts): when Explorer restarts, the icon
// is added again in the state it had.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "platform.h"

namespace tkw::win32 {

class ShellTray final : public Tray {
 public:
  // The message the icon sends to its window, and the icon's id there.
  static constexpr UINT kCallbackMessage = WM_APP + 7;
  static constexpr UINT kIconId = 1;

  ShellTray() = default;
  ~ShellTray() override;  // removes the icon
  ShellTray(const ShellTray&) = delete;
  ShellTray& operator=(const ShellTray&) = delete;

  // The icon starts hidden. When there is no taskbar yet (a start at sign-in
  // can come before Explorer's), the icon is added when Explorer announces
  // itself; host_available() stays false until then.
  Status create(TrayConfig config) override;
  bool exists() const override { return hwnd_ != nullptr; }
  // Changes the icon's hidden state only; it is not removed and added again.
  Status set_visible(bool visible) override;
  bool host_available() const override { return added_; }

  // For tests and diagnostics: the window that owns the icon.
  HWND window() const { return hwnd_; }
  // Whether the shell took NOTIFYICON_VERSION_4 (else plain mouse messages).
  bool version4() const { return version4_; }

 private:
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  NOTIFYICONDATAW icon_data(UINT flags) const;
  bool add_icon();
  void show_menu(POINT anchor);
  void primary_click();

  TrayConfig config_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  bool visible_ = false;
  bool version4_ = false;
  ULONGLONG last_key_select_ = 0;  // tick count at the last NIN_KEYSELECT
};

}  // namespace tkw::win32

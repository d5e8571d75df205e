// The notification-area icon under wine: wine's own "Wine System Tray"
// window shows the icons when no X tray host exists, and is unmapped while
// no icon is visible.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "text_win32.h"
#include "notify_icon.h"

namespace {

using tkw::win32::ShellTray;

std::vector<std::uint8_t> solid_icon() { return std::vector<std::uint8_t>(32 * 32 * 4, 0x80); }

tkw::TrayConfig config(const std::vector<std::uint8_t>& pixels, std::vector<std::string>* events) {
  tkw::TrayConfig c;
  c.id = "tkw-tray";
  c.tooltip = "Tockwell";
  c.icon = {32, 32, pixels.data()};
  c.menu = {{"open", "Open Tockwell"}, {}, {"exit", "Exit"}};
  c.on_primary_click = [events] { events->push_back("click"); };
  c.on_menu_item = [events](const std::string& id) { events->push_back("menu:" + id); };
  return c;
}

// Whether the shell still knows an icon of this window and id.
bool icon_known(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = ShellTray::kIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Tockwell");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool tray_window_shown() {
  HWND tray = FindWindowW(nullptr, L"Wine System Tray");
  return tray != nullptr && IsWindowVisible(tray);
}

// Wine's explorer updates its window asynchronously.
template <class Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 100; ++i) {
    if (predicate()) return true;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(50);
  }
  return predicate();
}

TEST(Tray, AddedHiddenShownHiddenAndRemoved) {
  const auto pixels = solid_icon();
  std::vector<std::string> events;
  HWND owner = nullptr;
  {
    ShellTray tray;
    ASSERT_TRUE(tray.create(config(pixels, &events)).ok());
    owner = tray.window();
    EXPECT_TRUE(tray.exists());
    EXPECT_TRUE(tray.host_available());
    EXPECT_TRUE(icon_known(owner));
    EXPECT_TRUE(eventually([] { return !tray_window_shown(); }));

    ASSERT_TRUE(tray.set_visible(true).ok());
    EXPECT_TRUE(eventually(tray_window_shown));
    ASSERT_TRUE(tray.set_visible(false).ok());
    EXPECT_TRUE(eventually([] { return !tray_window_shown(); }));
    EXPECT_TRUE(icon_known(owner));  // hidden, not removed

    ASSERT_TRUE(tray.set_visible(true).ok());
    EXPECT_TRUE(eventually(tray_window_shown));
  }
  EXPECT_FALSE(icon_known(owner));
  EXPECT_TRUE(eventually([] { return !tray_window_shown(); }));
}

TEST(Tray, ComesBackInItsStateWhenTheTaskbarIsCreatedAgain) {
  const auto pixels = solid_icon();
  std::vector<std::string> events;
  ShellTray tray;
  ASSERT_TRUE(tray.create(config(pixels, &events)).ok());
  ASSERT_TRUE(tray.set_visible(true).ok());

  // What a restarted Explorer looks like: the icon is gone, then the
  // broadcast comes.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray.window();
  data.uID = ShellTray::kIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(icon_known(tray.window()));
  SendMessageW(tray.window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_known(tray.window()));
  EXPECT_TRUE(eventually(tray_window_shown));
}

// Sends what the shell sends for a pointer event on the icon.
void notify(const ShellTray& tray, UINT v4_event, UINT legacy_message, POINT at = {10, 10}) {
  if (tray.version4()) {
    SendMessageW(tray.window(), ShellTray::kCallbackMessage, MAKEWPARAM(at.x, at.y),
                 MAKELPARAM(v4_event, ShellTray::kIconId));
  } else {
    SendMessageW(tray.window(), ShellTray::kCallbackMessage, ShellTray::kIconId, legacy_message);
  }
}

TEST(Tray, OnlyAPrimaryClickReleaseCountsAsAClick) {
  const auto pixels = solid_icon();
  std::vector<std::string> events;
  ShellTray tray;
  ASSERT_TRUE(tray.create(config(pixels, &events)).ok());
  notify(tray, WM_LBUTTONDOWN, WM_LBUTTONDOWN);
  notify(tray, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK);
  notify(tray, WM_MOUSEMOVE, WM_MOUSEMOVE);
  notify(tray, WM_MBUTTONUP, WM_MBUTTONUP);
  EXPECT_TRUE(events.empty());
  notify(tray, NIN_SELECT, WM_LBUTTONUP);
  EXPECT_EQ(events, (std::vector<std::string>{"click"}));
}

// With NOTIFYICON_VERSION_4 the shell turns Enter and Space on the focused
// icon into NIN_KEYSELECT: the same as a primary click, once per press even
// when one press arrives twice.
TEST(Tray, EnterOrSpaceOnTheIconIsAPrimaryClick) {
  const auto pixels = solid_icon();
  std::vector<std::string> events;
  ShellTray tray;
  ASSERT_TRUE(tray.create(config(pixels, &events)).ok());
  if (!tray.version4()) GTEST_SKIP() << "this shell refused NOTIFYICON_VERSION_4";
  notify(tray, NIN_KEYSELECT, 0);
  notify(tray, NIN_KEYSELECT, 0);  // the same Enter, sent again
  EXPECT_EQ(events, (std::vector<std::string>{"click"}));
  Sleep(GetDoubleClickTime() + 100);
  notify(tray, NIN_KEYSELECT, 0);  // a second press
  EXPECT_EQ(events, (std::vector<std::string>{"click", "click"}));
}

struct MenuSeen {
  std::vector<std::string> labels;  // "-" for a separator
};

// Waits for the open popup menu, reads its items, then moves down `steps`
// items and chooses the one there.
void drive_menu(int steps, MenuSeen* seen, std::atomic<bool>* done) {
  HWND menu_window = nullptr;
  for (int i = 0; i < 200 && menu_window == nullptr; ++i) {
    HWND w = FindWindowW(L"#32768", nullptr);
    if (w != nullptr && IsWindowVisible(w)) menu_window = w;
    if (menu_window == nullptr) Sleep(25);
  }
  if (menu_window != nullptr) {
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    for (int i = 0; menu != nullptr && i < GetMenuItemCount(menu); ++i) {
      wchar_t label[128] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_STRING;
      info.dwTypeData = label;
      info.cch = 127;
      GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
      seen->labels.push_back((info.fType & MFT_SEPARATOR) ? "-" : tkw::win32::narrow(label));
    }
    for (int i = 0; i < steps; ++i) PostMessageW(menu_window, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu_window, WM_KEYDOWN, VK_RETURN, 0);
  }
  *done = true;
}

// The secondary button and the keyboard's context-menu key (Shift+F10) both
// reach the icon as WM_CONTEXTMENU under version 4.
TEST(Tray, TheSecondaryButtonOrMenuKeyOpensTheMenuAndItsChoiceIsReported) {
  const auto pixels = solid_icon();
  for (const auto& [steps, expected] :
       std::vector<std::pair<int, std::string>>{{1, "menu:open"}, {2, "menu:exit"}}) {
    std::vector<std::string> events;
    ShellTray tray;
    ASSERT_TRUE(tray.create(config(pixels, &events)).ok());
    MenuSeen seen;
    std::atomic<bool> done{false};
    std::thread driver(drive_menu, steps, &seen, &done);
    notify(tray, WM_CONTEXTMENU, WM_RBUTTONUP, {200, 200});  // returns when the menu closes
    driver.join();
    EXPECT_EQ(seen.labels, (std::vector<std::string>{"Open Tockwell", "-", "Exit"}));
    EXPECT_EQ(events, (std::vector<std::string>{expected}));
  }
}

}  // namespace

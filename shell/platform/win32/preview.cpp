// The screen saver's preview: no web view (the system starts it for every
// look at the screen saver settings and ends it when they close), just the
// icon and the time in the clock's colours.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "identity.h"
#include "scr_program.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {

constexpr wchar_t kPreviewClass[] = L"TockwellScreenSaverPreview";
constexpr UINT_PTR kTick = 1;
constexpr COLORREF kDigits = RGB(0xf2, 0xf0, 0xea);

struct Preview {
  HWND parent = nullptr;
  HICON icon = nullptr;
  int icon_size = 0;
  std::wstring shown;  // the time drawn last
};

// Formats the time the way the user's locale does, without seconds, so the text changes at most
// once a minute and the timer can compare strings to decide on a repaint. If the locale call
// fails, a plain 24-hour time such as 09:05 is used.
std::wstring time_now() {
  wchar_t text[64] = {};
  if (GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, nullptr, nullptr, text, 64) == 0) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::swprintf(text, 64, L"%02u:%02u", now.wHour, now.wMinute);
  }
  return text;
}

}  // namespace

// A third of the shorter side, never under 16: 152 x 112 gives 112 / 3 = 37, while 30 x 30 gives
// 10 and is raised to 16.
int preview_icon_size(int width, int height) { return std::max(16, std::min(width, height) / 3); }

void draw_preview(HDC dc, int width, int height, HICON icon, const std::wstring& time) {
  const RECT all{0, 0, width, height};
  const auto& c = identity::kWindowBackgroundRgba;
  HBRUSH background = CreateSolidBrush(RGB(c[0], c[1], c[2]));
  FillRect(dc, &all, background);
  DeleteObject(background);

  const int icon_size = preview_icon_size(width, height);
  const int gap = height / 16;
  const int text_height = std::max(10, height / 5);
  // Icon, gap and text are centred as one block. At 152 x 112 the icon is 37, the gap 7 and the
  // text 22, so the block starts at (112 - 66) / 2 = 23 and the time at 67.
  const int top = (height - icon_size - gap - text_height) / 2;
  if (icon != nullptr) {
    DrawIconEx(dc, (width - icon_size) / 2, top, icon, icon_size, icon_size, 0, nullptr, DI_NORMAL);
  }
  // A negative height asks for the height of the characters themselves, not of the cell with its
  // leading.
  HFONT font = CreateFontW(-text_height, 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
  HGDIOBJ old_font = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kDigits);
  // Half a text height is added below because the font's cell is taller than its characters, and
  // DrawTextW clips to this rectangle.
  RECT line{0, top + icon_size + gap, width, top + icon_size + gap + text_height * 3 / 2};
  DrawTextW(dc, time.c_str(), -1, &line, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  // A font still selected into a device context must not be deleted, so the old one goes back
  // first.
  SelectObject(dc, old_font);
  DeleteObject(font);
}

namespace {

void paint(HWND hwnd, Preview& preview) {
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // Drawn off screen, then copied at once: no flicker at each minute.
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's context, since a new memory context holds a monochrome bitmap and would
  // yield another. An empty client area still gets a 1 x 1 bitmap.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, std::max(width, 1), std::max(height, 1));
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  const int icon_size = preview_icon_size(width, height);
  // The icon is kept between paints and loaded again only when the window's size calls for another
  // icon size.
  if (preview.icon == nullptr || preview.icon_size != icon_size) {
    if (preview.icon != nullptr) DestroyIcon(preview.icon);
    preview.icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                 IMAGE_ICON, icon_size, icon_size, LR_DEFAULTCOLOR));
    preview.icon_size = icon_size;
  }
  // Stored before drawing, so the timer compares against exactly the text on screen.
  preview.shown = time_now();
  draw_preview(dc, width, height, preview.icon, preview.shown);
  BitBlt(screen, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK preview_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    // The pointer is run_preview's local Preview. Messages that come before this one find null,
    // hence the checks below. WM_NCCREATE then goes on to DefWindowProcW, whose answer lets the
    // creation continue.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* preview = reinterpret_cast<Preview*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers it all
    case WM_PAINT:
      if (preview != nullptr) paint(hwnd, *preview);
      return 0;
    case WM_TIMER:
      // A parent in another process may go without taking this window with
      // it in time; the tick notices.
      if (preview != nullptr && !IsWindow(preview->parent)) {
        DestroyWindow(hwnd);
      } else if (preview != nullptr && time_now() != preview->shown) {
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kTick);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

int run_preview(HINSTANCE instance, HWND parent, const Report& report) {
  RECT area{};
  if (!IsWindow(parent) || !GetClientRect(parent, &area)) {
    report("tockwell: the screen saver's preview window " +
           std::to_string(reinterpret_cast<UINT_PTR>(parent)) + " does not exist.\n");
    return 2;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = preview_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kPreviewClass;
  RegisterClassExW(&wc);
  // Lives on this stack frame, which outlasts the window: the loop below ends on the quit message
  // posted from WM_DESTROY.
  Preview preview;
  preview.parent = parent;
  // Being disabled, the child takes no mouse or keyboard input.
  HWND window = CreateWindowExW(0, kPreviewClass, L"", WS_CHILD | WS_VISIBLE | WS_DISABLED, 0, 0,
                                area.right - area.left, area.bottom - area.top, parent, nullptr,
                                instance, &preview);
  if (window == nullptr) {
    report("tockwell: the screen saver's preview could not be made (" +
           win32_error_text(GetLastError()) + ").\n");
    return 1;
  }
  SetTimer(window, kTick, 1000, nullptr);
  MSG msg;
  // Ends on WM_QUIT (0) and also on an error (-1), which a plain truth test would take for a
  // message.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (preview.icon != nullptr) DestroyIcon(preview.icon);
  return 0;
}

}  // namespace tkw::win32

#include "scr_program.h"

#include <cstdlib>
#include <string>

#include "backend.h"
#include "cli.h"
#include "identity.h"
#include "runtime_loader.h"
#include "text.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {

constexpr wchar_t kBlankClass[] = L"TockwellScreenSaverBlank";
// Pointer moves up to this far (physical pixels, either axis) from where the
// pointer was when the screen saver started are jitter, not the user.
constexpr LONG kMoveSlack = 4;

// The run's input watch. Low-level hooks see every key, button and move
// before any window does, the web view's included, and swallow it: the input
// that ends the screen saver never reaches the page.
struct Watch {
  HWND window = nullptr;  // closed on the first input
  HHOOK keyboard = nullptr;
  HHOOK mouse = nullptr;
  POINT origin{};
  bool ending = false;
};
Watch watch;

void end_run() {
  if (watch.ending) return;
  watch.ending = true;
  if (watch.window != nullptr) PostMessageW(watch.window, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK on_key(int code, WPARAM wp, LPARAM lp) {
  if (code != HC_ACTION) return CallNextHookEx(nullptr, code, wp, lp);
  end_run();
  return 1;
}

LRESULT CALLBACK on_mouse(int code, WPARAM wp, LPARAM lp) {
  if (code != HC_ACTION) return CallNextHookEx(nullptr, code, wp, lp);
  const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
  if (wp != WM_MOUSEMOVE) {
    end_run();
  } else if (std::labs(info->pt.x - watch.origin.x) > kMoveSlack ||
             std::labs(info->pt.y - watch.origin.y) > kMoveSlack) {
    end_run();
  }
  return 1;
}

LRESULT CALLBACK blank_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETCURSOR) {
    SetCursor(nullptr);
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Plain black windows over every monitor but the primary.
void blank_other_monitors(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = blank_proc;
  wc.hInstance = instance;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kBlankClass;
  RegisterClassExW(&wc);
  const auto add = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info) || (info.dwFlags & MONITORINFOF_PRIMARY)) return TRUE;
    const RECT& r = info.rcMonitor;
    CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kBlankClass, L"", WS_POPUP | WS_VISIBLE,
                    r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                    reinterpret_cast<HINSTANCE>(data), nullptr);
    return TRUE;
  };
  EnumDisplayMonitors(nullptr, nullptr, add, reinterpret_cast<LPARAM>(instance));
}

int run_full_screen(HINSTANCE instance) {
  // A second run started while one shows (the system does not, a user may)
  // ends at once.
  const std::wstring name =
      widen(std::string("Local\\") + identity::kIdentifier + ".screen-saver");
  HANDLE running = CreateMutexW(nullptr, FALSE, name.c_str());
  if (running != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(running);
    return 0;
  }
  init_process();
  Win32Backend backend(instance, {.screen_saver = true, .open_settings = false});
  const int status = scr::run(backend, [&] {
    HWND window = backend.main_window();
    if (window == nullptr) return;
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    blank_other_monitors(instance);
    ShowCursor(FALSE);
    watch.window = window;
    GetCursorPos(&watch.origin);
    watch.keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, on_key, instance, 0);
    watch.mouse = SetWindowsHookExW(WH_MOUSE_LL, on_mouse, instance, 0);
  });
  if (watch.keyboard != nullptr) UnhookWindowsHookEx(watch.keyboard);
  if (watch.mouse != nullptr) UnhookWindowsHookEx(watch.mouse);
  if (running != nullptr) CloseHandle(running);
  return status;
}

// The settings live in Tockwell itself: the program beside this file is
// started with its settings panel open (a running one is asked to open it).
int open_settings() {
  const auto program = executable_path().parent_path() / "tockwell.exe";
  std::wstring command = L"\"" + program.wstring() + L"\" " +
                         widen(std::string(cli::kSettingsOption));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    show_error("The screen saver's settings are Tockwell's own, but " + path_to_utf8(program) +
               " could not be started (" + win32_error_text(error) + ").");
    return 1;
  }
  // The program may take the foreground: it is what the user asked for.
  AllowSetForegroundWindow(process.dwProcessId);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

bool started_as_screen_saver() {
  return _wcsicmp(executable_path().extension().c_str(), L".scr") == 0;
}

int run_screen_saver(HINSTANCE instance, const scr::Request& request, const Report& report) {
  switch (request.mode) {
    case scr::Mode::kRun:
      return run_full_screen(instance);
    case scr::Mode::kConfigure:
      return open_settings();
    case scr::Mode::kPreview:
      return run_preview(instance, reinterpret_cast<HWND>(static_cast<UINT_PTR>(*request.window)),
                         report);
  }
  return 1;
}

}  // namespace tkw::win32

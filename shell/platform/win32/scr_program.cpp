#include "scr_program.h"

#include <string>

#include "backend.h"
#include "cli.h"
#include "identity.h"
#include "runtime_loader.h"
#include "saver_surface.h"
#include "text.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {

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
  BlackCovers covers(instance);
  // The first input closes the window, which ends the run; it never reaches
  // the page.
  InputHold hold;
  const int status = scr::run(backend, [&] {
    HWND window = backend.main_window();
    if (window == nullptr) return;
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    (void)covers.cover(BlackCovers::non_primary_monitors());
    (void)hold.start([window](DWORD) { PostMessageW(window, WM_CLOSE, 0, 0); });
  });
  hold.stop();
  covers.uncover();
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

// The program's entry on Windows: the Win32 backend and the command line (as
// UTF-8), handed to the core (startup.h), which runs the program.
#include <windows.h>
#include <shellapi.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "cli.h"
#include "scr_program.h"
#include "scr_mode.h"
#include "text_win32.h"

namespace {

std::vector<std::string> utf8_arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(tkw::win32::narrow(wide[i]));
  if (wide != nullptr) LocalFree(wide);
  return args;
}

bool write_handle(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// A GUI program gets no console of its own. Run from cmd or PowerShell it
// writes to the console it was started from; with its output redirected, to
// that file or pipe; started from Explorer or a shortcut, into a message box.
void tell(DWORD handle_id, const std::string& text, bool is_error) {
  if (text.empty()) return;
  if (write_handle(GetStdHandle(handle_id), text)) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED) {
    // ERROR_ACCESS_DENIED: attached already, by the other stream's turn.
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      const std::wstring wide = tkw::win32::widen(text);
      DWORD written = 0;
      const BOOL ok =
          WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      CloseHandle(console);
      if (ok) return;
    }
  }
  if (is_error) {
    tkw::win32::show_error(text);
  } else {
    tkw::win32::show_info(text);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::vector<std::string> args = utf8_arguments();
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  const int argc = static_cast<int>(argv.size());

  // --help, --version and mistyped options are answered before anything
  // else runs.
  // Run from a .scr file, the system's screen saver command line applies.
  if (tkw::win32::started_as_screen_saver()) {
    const std::vector<std::string_view> saver_args(args.begin() + (args.empty() ? 0 : 1), args.end());
    const auto report = [](const std::string& line) { tell(STD_ERROR_HANDLE, line, true); };
    const auto request = tkw::scr::parse(saver_args);
    if (!request) {
      report("tockwell: " + request.error() + "\n");
      return tkw::cli::kUsageExitCode;
    }
    return tkw::win32::run_screen_saver(instance, request.value(), report);
  }

  const tkw::cli::Accepted accepted{.automation = false, .settings = true};
  std::ostringstream out;
  std::ostringstream err;
  if (const auto status = tkw::cli::answer_command_line(argc, argv.data(), accepted, out, err)) {
    tell(STD_OUTPUT_HANDLE, out.str(), false);
    tell(STD_ERROR_HANDLE, err.str(), true);
    return *status;
  }

  tkw::win32::init_process();
  const std::vector<std::string_view> options(args.begin() + (args.empty() ? 0 : 1), args.end());
  tkw::win32::Win32Backend backend(instance, {.screen_saver = false,
                                              .open_settings = tkw::cli::wants_settings(options)});
  return tkw::run_program(backend, argc, argv.data());
}

// The program's entry on Windows: the Win32 backend and the command line (as
// UTF-8), handed to the core (startup.h), which runs the program.
#include <windows.h>
#include <shellapi.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "cli.h"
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

// A GUI program has a console only when its starter hands one over: text
// goes there when it can, into a message box otherwise.
void tell(DWORD handle_id, const std::string& text) {
  if (text.empty()) return;
  HANDLE handle = GetStdHandle(handle_id);
  DWORD written = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return;
  }
  tkw::win32::show_error(text);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::vector<std::string> args = utf8_arguments();
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  const int argc = static_cast<int>(argv.size());

  // --help, --version and mistyped options are answered before anything
  // else runs.
  std::ostringstream out;
  std::ostringstream err;
  if (const auto status = tkw::cli::answer_command_line(argc, argv.data(), {}, out, err)) {
    tell(STD_OUTPUT_HANDLE, out.str());
    tell(STD_ERROR_HANDLE, err.str());
    return *status;
  }

  tkw::win32::init_process();
  tkw::win32::Win32Backend backend(instance);
  return tkw::run_program(backend, argc, argv.data());
}

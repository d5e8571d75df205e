/*
 * Registers a program to start at sign-in by writing its command line under the current user's
 * registry, and takes that value away again. Enabling makes two separate writes, each opening and
 * closing its own key. Registry failures come back as a failed Status.
 */
#include "autostart.h"

#include <windows.h>

#include <array>

#include "identity.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace {

// Opens (creating when needed) a key under HKEY_CURRENT_USER for writing.
Result<HKEY> create_user_key(const wchar_t* subkey) {
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_SET_VALUE,
                                         nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return fail(win32_error_text(static_cast<DWORD>(status)));
  return key;
}

Status set_value(const wchar_t* subkey, const std::wstring& name, DWORD type, const void* data,
                 DWORD size) {
  auto key = create_user_key(subkey);
  if (!key) return fail(key.error());
  const LSTATUS status =
      RegSetValueExW(key.value(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key.value());
  if (status != ERROR_SUCCESS) return fail(win32_error_text(static_cast<DWORD>(status)));
  return {};
}

}  // namespace

RunKeyRegistrar::RunKeyRegistrar(std::string value_name, std::filesystem::path executable,
                                 std::vector<std::string> args)
    : name_(widen(value_name)), executable_(std::move(executable)), args_(std::move(args)) {}

std::wstring RunKeyRegistrar::command_line() const {
  // Windows paths cannot hold '"', so quoting the path needs no escaping.
  std::wstring line = L"\"" + executable_.wstring() + L"\"";
  // Arguments follow the path unquoted: C:\My Apps\x.exe with --a gives "C:\My Apps\x.exe" --a.
  for (const auto& arg : args_) line += L" " + widen(arg);
  return line;
}

Status RunKeyRegistrar::enable() {
  const std::wstring line = command_line();
  // The size is in bytes and includes the terminating null: 10 characters give (10 + 1) * 2 = 22.
  const auto bytes = static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t));
  // The two writes are not atomic: if the second fails, this value stays and the caller gets the
  // error.
  if (Status s = set_value(kRunKey, name_, REG_SZ, line.c_str(), bytes); !s) return s;
  // Replaces whatever the switch held, so an entry the user had turned off is enabled again.
  const std::array<BYTE, 12> approved{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return set_value(kStartupApprovedKey, name_, REG_BINARY, approved.data(),
                   static_cast<DWORD>(approved.size()));
}

RunKeyRegistrar program_registrar(const std::filesystem::path& executable) {
  return RunKeyRegistrar(identity::kDisplayName, executable,
                         std::vector<std::string>{identity::kFromAutostartArg});
}

Status RunKeyRegistrar::disable() {
  HKEY key = nullptr;
  // Opens without creating, so a missing key is reported as an error too.
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
  if (status == ERROR_SUCCESS) {
    status = RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) return fail(win32_error_text(static_cast<DWORD>(status)));
  return {};
}

}  // namespace tkw::win32

// Start at sign-in through the per-user Run key. Any thread, one call at a
// time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"

namespace tkw::win32 {

inline constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Explorer's "Startup apps" switch for each Run value: a 12-byte binary value
// whose first byte is 2 when enabled (3 when the user disabled it).
inline constexpr wchar_t kStartupApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class RunKeyRegistrar final : public AutostartRegistrar {
 public:
  RunKeyRegistrar(std::string value_name, std::filesystem::path executable,
                  std::vector<std::string> args);

  // Writes the Run value and marks it enabled in StartupApproved.
  Status enable() override;
  // Deletes the Run value only; fails with the system's text when there is
  // none. The StartupApproved value stays.
  Status disable() override;

  // The Run value's data: the quoted executable, then the arguments.
  std::wstring command_line() const;

 private:
  std::wstring name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// The program's own registration: the value named with its display name,
// `executable` (the running program's path) and the one argument that marks
// a start from sign-in.
RunKeyRegistrar program_registrar(const std::filesystem::path& executable);

}  // namespace tkw::win32

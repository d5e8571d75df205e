#include "url_opener.h"

#include <windows.h>
#include <shellapi.h>

#include "text_win32.h"

namespace tkw::win32 {

Status ShellUrlOpener::open(const std::string& url) {
  // Only http(s) addresses reach here (the command checks the two link URLs),
  // so ShellExecute never gets a path or a program to start.
  const std::wstring wide = widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(win32_error_text(GetLastError()));
  return {};
}

}  // namespace tkw::win32

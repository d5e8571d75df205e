// UTF-8 <-> UTF-16 at the Win32 boundary, and the system's texts for Win32
// error codes and HRESULTs. Any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tkw::win32 {

// Invalid input (an unpaired surrogate, bad UTF-8) becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, then " (os error N)".
std::string win32_error_text(DWORD code);

// The system's message for an HRESULT, then " (0xXXXXXXXX)". A Win32 error
// wrapped in an HRESULT is given as the Win32 error above.
std::string hresult_text(HRESULT hr);

}  // namespace tkw::win32

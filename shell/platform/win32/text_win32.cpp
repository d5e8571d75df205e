/*
 * Converts between UTF-8 and UTF-16 by calling the system converter twice, first to measure and
 * then to fill a string of that length. The error functions fetch the system's text, trim it, pass
 * it through narrow and append the code, so an error without a text can still be told apart.
 */
#include "text_win32.h"

#include <cstdio>

namespace tkw::win32 {

std::wstring widen(std::string_view utf8) {
  // The converter treats a length of 0 as an error, so empty input returns early.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), needed);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer; it is copied,
  // then released with LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  // FormatMessage ends its texts with "\r\n".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Unknown error";
  return narrow(text);
}

}  // namespace

std::string win32_error_text(DWORD code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string hresult_text(HRESULT hr) {
  // For example, 0x80070005 has the Win32 facility and code 5, so it reads as os error 5.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win32_error_text(HRESULT_CODE(hr));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  return system_message(static_cast<DWORD>(hr)) + " (" + hex + ")";
}

}  // namespace tkw::win32

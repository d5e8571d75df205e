/*
 * Finds the running executable and turns the WebView2 loader DLL beside it into a usable entry
 * point. Loading goes in steps: the DLL, its two exports, then a query for the installed runtime's
 * version. Each failure after the DLL is loaded releases it again, and only a failed version query
 * sets the flag for a missing runtime. On success the module stays loaded, because the returned
 * function pointer points into it.
 */
#include "runtime_loader.h"

#include "text_win32.h"

namespace tkw::win32 {

namespace {

using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

}  // namespace

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A path that doesn't fit is cut and the buffer's full size returned, so only a smaller length
    // proves it whole. Otherwise the buffer doubles, from 260 to 520 and on.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<WebView2Runtime> load_webview2(const std::filesystem::path& exe_folder,
                                      bool& runtime_missing) {
  runtime_missing = false;
  const std::filesystem::path dll = exe_folder / kLoaderDll;
  // A full path, so no other folder is searched for it.
  HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return fail(std::string(kLoaderDll) + " is missing from " +
                narrow(exe_folder.wstring()) +
                ". Unpack all files of the Tockwell zip into one folder and start it again.");
  }
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version_of = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (create == nullptr || version_of == nullptr) {
    FreeLibrary(module);
    return fail(std::string(kLoaderDll) + " in " +
                narrow(exe_folder.wstring()) + " is damaged. Reinstall Tockwell.");
  }
  wchar_t* version = nullptr;
  const HRESULT hr = version_of(nullptr, &version);
  if (FAILED(hr) || version == nullptr) {
    FreeLibrary(module);
    runtime_missing = true;
    return fail(
        "the Microsoft Edge WebView2 Runtime is not installed. Install the "
        "WebView2 Runtime from Microsoft, then start Tockwell again.");
  }
  // The version is converted into the runtime's own string before the loader's buffer is freed.
  WebView2Runtime runtime{module, create, narrow(version)};
  CoTaskMemFree(version);
  return runtime;
}

}  // namespace tkw::win32

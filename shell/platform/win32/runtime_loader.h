// WebView2Loader.dll, loaded at run time from the executable's own folder
// (never from the search path), and the check that a WebView2 Runtime is
// installed. UI thread.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <string>

#include "result.h"

namespace tkw::win32 {

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

struct WebView2Runtime {
  HMODULE loader = nullptr;  // kept loaded for the life of the process
  CreateEnvironmentFn create_environment = nullptr;
  std::string version;       // of the installed runtime
};

inline constexpr char kLoaderDll[] = "WebView2Loader.dll";

// Fails with why the program cannot start, for the user: what is missing and
// what to do.
Result<WebView2Runtime> load_webview2(const std::filesystem::path& exe_folder);

// The folder of the running executable.
std::filesystem::path executable_path();

}  // namespace tkw::win32

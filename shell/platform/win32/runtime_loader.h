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

// Where Microsoft offers the WebView2 Runtime; the installer offers the same.
inline constexpr char kRuntimeDownloadUrl[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// Fails with why the program cannot start, for the user: what is missing and
// what to do. `runtime_missing` is set when the loader is there but no
// runtime is installed (the user can fetch one), cleared otherwise.
Result<WebView2Runtime> load_webview2(const std::filesystem::path& exe_folder,
                                      bool& runtime_missing);

// The folder of the running executable.
std::filesystem::path executable_path();

}  // namespace tkw::win32

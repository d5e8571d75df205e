#include "startup.h"

#include <objbase.h>

#include "identity.h"
#include "text_win32.h"

namespace tkw::win32 {

void Startup::init_process() {
  // DLLs only from System32 and the folders added on purpose; the loader
  // itself is loaded by full path.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  // The manifest says the same; this covers a manifest a tool stripped.
  make_process_dpi_aware();
  // WebView2 and the shell's COM objects need a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

int Startup::report_failure(const std::string& message) {
  const std::wstring text = widen(message);
  const std::wstring title = widen(identity::kDisplayName);
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return kStartFailed;
}

Startup::Startup(HINSTANCE instance) : instance_(instance) {}

Startup::~Startup() {
  host_.reset();
  window_.reset();
}

Status Startup::prepare() {
  auto runtime = load_webview2(executable_path().parent_path());
  if (!runtime) return fail(runtime.error());
  runtime_ = std::move(runtime).value();
  window_ = std::make_unique<MainWindow>(instance_, dispatcher_);
  if (!window_->exists()) {
    return fail("Tockwell cannot start: its window could not be created (" +
                win32_error_text(GetLastError()) + ").");
  }
  return {};
}

int Startup::run(WebViewHost::Config config, std::function<Status()> ready) {
  if (!runtime_ || !window_) return report_failure("Tockwell cannot start.");
  host_ = std::make_unique<WebViewHost>(*window_, std::move(config));
  host_->start(
      runtime_->create_environment,
      [this, ready = std::move(ready)] {
        if (Status s = ready(); !s) {
          report_failure(s.error());
          dispatcher_.request_exit(kStartFailed);
        }
      },
      [this](const std::string& message) {
        report_failure(message);
        dispatcher_.request_exit(kStartFailed);
      });
  return dispatcher_.run();
}

}  // namespace tkw::win32

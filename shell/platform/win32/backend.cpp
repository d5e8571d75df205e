#include "backend.h"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "bridge.h"
#include "identity.h"
#include "idle_minute.h"
#include "runtime_loader.h"
#include "schemes.h"
#include "text_win32.h"

namespace tkw::win32 {

namespace fs = std::filesystem;

void init_process() {
  // DLLs only from System32 and the folders added on purpose; the loader
  // itself is loaded by full path.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  // The manifest says the same; this covers a manifest a tool stripped.
  make_process_dpi_aware();
  // WebView2 and the shell's COM objects need a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // The installer writes the same ID into the Start menu shortcut.
  SetCurrentProcessExplicitAppUserModelID(widen(identity::kIdentifier).c_str());
}

namespace {

int message_box(const std::string& text, UINT flags) {
  const std::wstring body = widen(text);
  const std::wstring title = widen(identity::kDisplayName);
  return MessageBoxW(nullptr, body.c_str(), title.c_str(), flags | MB_SETFOREGROUND);
}

}  // namespace

void show_error(const std::string& text) { (void)message_box(text, MB_OK | MB_ICONERROR); }

void show_info(const std::string& text) { (void)message_box(text, MB_OK | MB_ICONINFORMATION); }

Win32Backend::Win32Backend(HINSTANCE instance, BackendOptions options)
    : instance_(instance), options_(options) {}

// The web view goes before the window it lives in, the window before the
// loop.
Win32Backend::~Win32Backend() {
  host_.reset();
  saver_.reset();
  idle_.reset();
  screen_.reset();
  autostart_.reset();
  url_opener_.reset();
  file_dialog_.reset();
  tray_.reset();
  window_.reset();
  dispatcher_.reset();
  if (instance_mutex_ != nullptr) CloseHandle(instance_mutex_);
}

InstanceClaim Win32Backend::claim_instance() {
  const std::wstring name = widen(std::string("Local\\") + identity::kIdentifier + ".instance");
  instance_mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  // Without a mutex the clock runs rather than never at all.
  if (instance_mutex_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) return InstanceClaim::Second;
  return InstanceClaim::First;
}

void Win32Backend::activate_first_instance() {
  (void)MainWindow::activate_running_instance(options_.open_settings);
}

Result<Platform> Win32Backend::build(const Result<fs::path>&) {
  // The runtime is checked first: without it nothing is shown or written.
  auto runtime = load_webview2(executable_path().parent_path(), runtime_missing_);
  if (!runtime) return fail(runtime.error());
  // The web view's profile stays on this machine, the same between runs.
  auto local = local_app_data();
  if (!local) return fail("the local application-data folder is unknown (" + local.error() + ").");

  dispatcher_.emplace();
  window_ = std::make_unique<MainWindow>(
      instance_, *dispatcher_, options_.screen_saver ? kScreenSaverWindowClass : kMainWindowClass);
  if (!window_->exists()) {
    return fail("its window could not be created (" + win32_error_text(GetLastError()) + ").");
  }
  tray_.emplace();
  file_dialog_.emplace(*dispatcher_, window_->hwnd());
  url_opener_.emplace();
  autostart_.emplace(program_registrar(executable_path()));
  // Built here, on the UI thread: the request it makes is this thread's.
  screen_.emplace();
  if (!options_.screen_saver) {
    idle_.emplace(instance_);
    saver_.emplace(instance_, window_->hwnd(), *dispatcher_,
                   [this](DWORD tick) { idle_->saw_input(tick); });
  }

  WebViewHost::Config config;
  config.profile_dir = local.value() / identity::kIdentifier / "WebView2";
  config.document_url = identity::kAppDocumentUrl;
  if (options_.screen_saver) {
    config.document_url += std::string("#") + identity::kScreenSaverFragment;
  } else if (options_.open_settings) {
    config.document_url += std::string("#") + identity::kSettingsFragment;
  }
  std::string local_origin = identity::kLocalFileUrlPrefix;
  local_origin.pop_back();  // the trailing "/"
  config.served_origins = {identity::kAppOrigin, local_origin};
  config.script = bridge_script();
  config.respond = [this](const std::string& url) {
    return answer_request(url, local_root_ ? &*local_root_ : nullptr);
  };
  host_ = std::make_unique<WebViewHost>(*window_, *dispatcher_, runtime.value().create_environment,
                                        std::move(config));

  Platform platform;
  platform.window = window_.get();
  platform.tray = &*tray_;
  platform.file_dialog = &*file_dialog_;
  platform.autostart = &*autostart_;
  platform.url_opener = &*url_opener_;
  platform.known_folders = &known_folders_;
  platform.dispatcher = &*dispatcher_;
  platform.screen = &*screen_;
  if (idle_ && saver_) {
    platform.idle = &*idle_;
    platform.saver = &*saver_;
  }
  platform.idle_minute = idle_minute();
  return platform;
}

void Win32Backend::connect(WindowEventHandler& events, PageMessageHandler& messages) {
  window_->set_handler(&events);
  // The page opens its panel; an event it misses (a page still loading)
  // leaves the window in front all the same.
  window_->set_on_open_settings(
      [this] { (void)window_->emit(identity::kOpenSettingsEvent, "null"); });
  dispatcher_->set_exit_handler(&events);
  host_->set_message_handler(&messages);
}

void Win32Backend::serve(const fs::path& data_dir) {
  local_root_ = data_dir;
  host_->start([this](const std::string& message) {
    show_error(message);
    dispatcher_->request_exit(kStartFailed);
  });
}

int Win32Backend::run() { return dispatcher_->run(); }

void Win32Backend::report_start_failure(const std::string& reason) {
  const std::string text = std::string(identity::kDisplayName) + " cannot start: " + reason;
  if (!runtime_missing_) return show_error(text);
  const std::string question =
      text + "\n\nOpen Microsoft's WebView2 download page now?\n" + kRuntimeDownloadUrl;
  if (message_box(question, MB_YESNO | MB_ICONERROR) != IDYES) return;
  const std::wstring url = widen(kRuntimeDownloadUrl);
  ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace tkw::win32

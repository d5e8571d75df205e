// The Windows program's start-up with nothing after it: the same loader,
// runtime check, hidden window and web view creation as tockwell.exe, ending
// with status 0 once the web view exists. The start-up tests run it while
// this tree cannot build tockwell.exe itself.
#include <windows.h>

#include "identity.h"
#include "known_folders.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace tkw::win32;
  Startup::init_process();
  Startup startup(instance);
  if (tkw::Status s = startup.prepare(); !s) return Startup::report_failure(s.error());
  auto local = local_app_data();
  if (!local) return Startup::report_failure(local.error());

  WebViewHost::Config config;
  config.profile_dir = local.value() / tkw::identity::kIdentifier / "WebView2";
  config.origin = "http://tockwell.localhost";
  config.document_url = "http://tockwell.localhost/index.html";
  config.served_origins = {config.origin};
  config.respond = [](const std::string&) { return tkw::SchemeResponse{404, "", {}, ""}; };
  config.on_message = [](const std::string&, WebViewHost::Answer) {};
  return startup.run(std::move(config), [&startup]() -> tkw::Status {
    startup.dispatcher().request_exit(0);
    return {};
  });
}

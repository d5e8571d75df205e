// The program's entry on Windows: Win32 + WebView2 behind the platform seam,
// the portable core on top.
#include <windows.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app.h"
#include "autostart.h"
#include "file_dialog.h"
#include "identity.h"
#include "known_folders.h"
#include "schemes.h"
#include "startup.h"
#include "text_win32.h"
#include "notify_icon.h"
#include "url_opener.h"

namespace tkw::win32 {
// A const at namespace scope is private to its source file by default; extern lets these names
// refer to definitions elsewhere.
extern const char kBridgeScript[];
extern const char kChannelScript[];
}  // namespace tkw::win32

namespace {

namespace fs = std::filesystem;
using namespace tkw;
using namespace tkw::win32;

constexpr char kAppOrigin[] = "http://tockwell.localhost";
constexpr char kLocalFileOrigin[] = "http://asset.localhost";

std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(narrow(wide[i]));
  if (wide != nullptr) LocalFree(wide);
  return args;
}

// The request's path with query and fragment, as the scheme answers take it.
std::string path_after(const std::string& url, std::string_view origin) {
  return url.size() > origin.size() ? url.substr(origin.size()) : "/";
}

SchemeResponse respond(App& app, const std::string& url) {
  if (on_origin(url, kLocalFileOrigin) && app.state() != nullptr) {
    const std::string path = path_after(url, kLocalFileOrigin);
    // A file name has no query or fragment: "/a.png?v=2" becomes "/a.png". Without either, end is
    // npos and the whole path is kept.
    const auto end = path.find_first_of("?#");
    return answer_local_file(path.substr(0, end), app.data_dir());
  }
  return answer_app_scheme(path_after(url, kAppOrigin));
}

// {id, cmd, args} from the page; answered with {id, ok, value | error}.
void on_message(App& app, const std::string& text, const WebViewHost::Answer& answer) {
  // Parsing without exceptions turns malformed text into a value that is not an object. Such a
  // message, or one without an unsigned integer id, is dropped silently, as no answer could be
  // matched to it.
  const auto call = nlohmann::json::parse(text, nullptr, false);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_unsigned()) return;
  const auto id = call["id"].get<std::uint64_t>();
  // Holds its own copies of id and answer, so it can still be called after on_message has
  // returned.
  const auto reply = [id, answer](Result<std::string> result) {
    nlohmann::json out = {{"id", id}, {"ok", result.ok()}};
    if (result) {
      out["value"] = result.value();
    } else {
      out["error"] = result.error();
    }
    // Text that is not valid UTF-8, from a system error say, would make dump throw; here the bad
    // bytes are replaced and the page still gets its answer.
    answer(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  // From here on the id is known, so a bad call is answered with an error. The arguments must be a
  // string; a JSON object in their place is refused.
  if (!call.contains("cmd") || !call["cmd"].is_string() || !call.contains("args") ||
      !call["args"].is_string()) {
    return reply(fail("Invalid command call."));
  }
  app.invoke(call["cmd"].get<std::string>(), call["args"].get<std::string>(), reply);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  Startup::init_process();
  const std::vector<std::string> args = arguments();
  // These pointers lead into the strings of args, which must stay alive and unchanged while argv
  // is in use.
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  const bool from_autostart = is_from_autostart(static_cast<int>(argv.size()), argv.data());

  // Declared before everything that uses its window and dispatcher, so it is destroyed after them.
  Startup startup(instance);
  if (Status s = startup.prepare(); !s) return Startup::report_failure(s.error());
  auto local = local_app_data();
  if (!local) {
    return Startup::report_failure("Tockwell cannot start: the local application-data folder is unknown (" +
                                   local.error() + ").");
  }

  // The platform holds plain pointers to these objects and owns none. They stand before app so
  // that they outlive it.
  ShellTray tray;
  ShellFileDialog file_dialog(startup.dispatcher());
  ShellUrlOpener url_opener;
  Win32KnownFolders known_folders;
  RunKeyRegistrar autostart(identity::kDisplayName, executable_path(), {identity::kFromAutostartArg});

  Platform platform;
  platform.window = &startup.window();
  platform.tray = &tray;
  platform.file_dialog = &file_dialog;
  platform.autostart = &autostart;
  platform.url_opener = &url_opener;
  platform.known_folders = &known_folders;
  platform.dispatcher = &startup.dispatcher();

  App app(platform);
  startup.window().set_handler(&app);
  startup.dispatcher().set_exit_handler(&app);

  WebViewHost::Config config;
  config.profile_dir = local.value() / identity::kIdentifier / "WebView2";
  config.origin = kAppOrigin;
  config.document_url = std::string(kAppOrigin) + "/index.html";
  config.served_origins = {kAppOrigin, kLocalFileOrigin};
  // The order counts: window.webkit is deleted only after the channel and bridge scripts have run,
  // and page scripts that run later do not find it.
  config.script = std::string(kChannelScript) + "\n" + kBridgeScript + "\ndelete window.webkit;\n";
  // Both callbacks refer to app without owning it, so app must live for as long as they can be
  // called.
  config.respond = [&app](const std::string& url) { return respond(app, url); };
  config.on_message = [&app](const std::string& text, WebViewHost::Answer answer) {
    on_message(app, text, answer);
  };

  // The page is loaded only once setup has succeeded; a failed setup returns its error before any
  // navigation.
  return startup.run(std::move(config), [&]() -> Status {
    if (Status s = app.setup(from_autostart); !s) return fail("Tockwell cannot start: " + s.error());
    return startup.host()->navigate();
  });
}

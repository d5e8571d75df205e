/*
 * Carries the start sequence from the instance check to the event loop, and turns a failure on the
 * way into exit status 1. Each step relies on the ones before it: the App needs the built
 * platform, the backend needs the App to report to, and serving needs the folder that set-up
 * settled.
 */
#include "startup.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "app.h"
#include "identity.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

int cannot_start(Backend& backend, const std::string& reason) {
  std::fprintf(stderr, "tockwell: cannot start: %s\n", reason.c_str());
  backend.report_start_failure(reason);
  return 1;
}

}  // namespace

Result<fs::path> resolve_data_dir(KnownFolders& folders) {
  auto root = folders.roaming_app_data();
  if (!root) return fail("cannot find the application-data folder: " + root.error());
  std::error_code ec;
  // The error_code overload reports a failure through ec instead of throwing, so it reaches the
  // caller as a Result.
  fs::path data_dir = fs::absolute(root.value() / identity::kIdentifier, ec);
  if (ec) return fail("cannot find the application-data folder: " + ec.message());
  return data_dir;
}

int run_program(Backend& backend, int argc, const char* const* argv) {
  const bool from_autostart = is_from_autostart(argc, argv);
  if (backend.claim_instance() == InstanceClaim::Second) {
    if (!from_autostart) backend.activate_first_instance();
    return 0;
  }
  const Result<fs::path> data_dir = resolve_data_dir(backend.known_folders());

  // data_dir is handed on even when it holds an error; app.setup() receives the same Result after
  // the backend has been built.
  auto platform = backend.build(data_dir);
  if (!platform) return cannot_start(backend, platform.error());

  App app(platform.value());
  // One object receives both window events and page messages. Since app is declared after
  // platform, it is destroyed before it.
  backend.connect(app, app);
  if (Status s = app.setup(from_autostart, data_dir); !s) {
    return cannot_start(backend, s.error());
  }

  backend.serve(app.data_dir());
  app.watch_page();
  return backend.run();
}

}  // namespace tkw

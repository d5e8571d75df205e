// The program from start to end, the same on every platform: what a
// platform's entry (shell/platform/<name>/main.cpp) hands over is its
// backend and the command line.
//
//   1. from_autostart from the arguments;
//   1a. one instance per user session: when another instance runs, a second
//      start asks it to bring its window forward (a start at login asks
//      nothing: it must not show anything) and ends with status 0 before
//      anything is built;
//   2. the application-data folder, resolved once;
//   3. the backend builds its event loop, web context (profile under the
//      folder), hidden main window and facilities;
//   4. the handlers are connected and the set-up step runs (App::setup);
//   5. the local-file scheme gets its folder, the document loads, and the
//      page is watched from then on (page_watch.h);
//   6. the event loop runs until an exit request; its code is the result.
//
// A failure in 3 or 4 ends the program with status 1, one line on stderr and
// the backend's own report (a program without a console shows it), before
// any window is shown. UI thread (the thread that calls main).
#pragma once

#include <filesystem>
#include <string>

#include "platform.h"
#include "result.h"

namespace tkw {

enum class InstanceClaim { First, Second };

class Backend {
 public:
  virtual ~Backend() = default;

  // Claims this user session's one instance, before anything is built. A
  // backend that cannot tell (no session bus) answers First: the clock then
  // runs rather than never at all. The first instance reports later starts
  // to WindowEventHandler::on_activation_requested once connected.
  virtual InstanceClaim claim_instance() { return InstanceClaim::First; }
  // On a second start: asks the first instance to bring its window forward.
  virtual void activate_first_instance() {}

  // Usable before build(): the folder lookup needs no event loop.
  virtual KnownFolders& known_folders() = 0;

  // Builds everything the core needs, the main window hidden and nothing
  // loaded. `data_dir` names the folder for the web view's profile (it may
  // not exist yet); an error when it is unknown is set-up's to report, so a
  // backend keeps the profile in memory then. Fails when the system cannot
  // host the program (no display).
  virtual Result<Platform> build(const Result<std::filesystem::path>& data_dir) = 0;

  // Where the backend reports window events, exit requests and page messages.
  virtual void connect(WindowEventHandler& events, PageMessageHandler& messages) = 0;

  // After a successful set-up: the local-file scheme serves `data_dir` from
  // now on, and the main window loads the application document.
  virtual void serve(const std::filesystem::path& data_dir) = 0;

  // Runs the event loop until an exit request and returns its code.
  virtual int run() = 0;

  // Tells the user why the program cannot start, where a line on stderr
  // reaches nobody. `reason` is that line's text after "cannot start: ".
  virtual void report_start_failure(const std::string& reason) { (void)reason; }
};

// The application-data folder: the roaming folder joined with the identifier,
// absolute. Not created here.
Result<std::filesystem::path> resolve_data_dir(KnownFolders& folders);

int run_program(Backend& backend, int argc, const char* const* argv);

}  // namespace tkw

// The clock as a screen saver: the same program started by the system with
// the screen saver's command line ("/s", "/c", "/p <window>").
//
// A screen saver run is a guest of the user's own Tockwell: it reads the
// preferences and the stored picture and shows the page with its own display
// settings, but writes no file of the program's (no window state, no
// preferences, no start-at-login entry), claims no single instance, and
// answers only the page's read-only commands. It holds no keep-awake
// request: the system's own blanking and lock keep their schedule.
//
// Threading: UI thread, except parse (pure, any thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "result.h"
#include "startup.h"

namespace tkw::scr {

enum class Mode {
  kRun,        // "/s": full screen until the first input
  kConfigure,  // no argument, "/c", "/c:<window>", "/c <window>": the settings
  kPreview,    // "/p <window>", "/p:<window>": a still picture in that window
};

struct Request {
  Mode mode = Mode::kConfigure;
  // The window handle given with /c or /p, an unsigned decimal number.
  std::optional<std::uint64_t> window;
};

// `args` without the program path. Letters in either case; "/p" needs a
// handle, "/s" takes none. Anything else is an error whose text names the
// argument and says what is accepted.
Result<Request> parse(const std::vector<std::string_view>& args);

// Commands the page may run in a screen saver: what reads, never what writes.
bool command_allowed(std::string_view name);
inline constexpr char kCommandRefusedText[] = "The screen saver does not change anything.";

// Runs "/s": the data folder resolved (not created), the backend built, the
// window shown full screen on the primary monitor, the page served, until the
// backend's event loop ends (the backend ends it on input). `on_shown` runs
// once the window is up, for what only the backend does (input, other
// monitors, the pointer). A failure is told as the program's start failures
// are, and answers 1.
int run(Backend& backend, const std::function<void()>& on_shown);

}  // namespace tkw::scr

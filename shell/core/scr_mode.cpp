/*
 * Reads a screen saver command line into a Request and drives the full-screen run. Parsing takes
 * at most two arguments and fails on anything left over. For a run, one Session is connected to
 * the backend as both window and page handler; it then shows the window, and the page is served
 * and watched until the event loop returns. The Session has no state before its setup, so handlers
 * that an early event can reach test for it.
 */
#include "scr_mode.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "app_state.h"
#include "bridge.h"
#include "cli.h"
#include "commands.h"
#include "preferences.h"
#include "tray.h"

namespace tkw::scr {

namespace {

namespace fs = std::filesystem;

constexpr char kAccepted[] = "expected /s, /c [window], /p <window> or nothing";

std::string quoted(std::string_view arg) { return "'" + cli::escaped(arg) + "'"; }

// A window handle as Windows writes it: unsigned decimal, not zero.
std::optional<std::uint64_t> handle_of(std::string_view text) {
  // 20 digits is the length of the largest 64-bit value, 18446744073709551615; longer text is
  // refused, even when padded with zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A 20-digit number can still overflow: 99999999999999999999 passes the length and digit checks
  // but sets ec here. "0" and "000" parse, and fail on the value.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

Result<Request> parse(const std::vector<std::string_view>& args) {
  if (args.empty()) return Request{};
  const std::string_view first = args.front();
  // The length test comes first so that first[1] exists below; a lone "/" is refused.
  if (first.size() < 2 || first[0] != '/') {
    return fail("unknown screen saver argument " + quoted(first) + ": " + kAccepted + ".");
  }
  // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes,
  // hence the cast.
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(first[1])));
  std::optional<std::string_view> handle_text;
  // "/p:123" carries its handle after the colon, "/p 123" in the next argument; "/p123" is
  // refused. "/c:" yields a handle that is present but empty, which handle_of then rejects, and
  // "/s:" counts as having one.
  if (first.size() > 2) {
    if (first[2] != ':') {
      return fail("unknown screen saver argument " + quoted(first) + ": " + kAccepted + ".");
    }
    handle_text = first.substr(3);
    if (args.size() > 1) {
      return fail("unexpected argument " + quoted(args[1]) + " after " + quoted(first) + ".");
    }
  } else if (args.size() > 1) {
    handle_text = args[1];
    if (args.size() > 2) {
      return fail("unexpected argument " + quoted(args[2]) + " after " + quoted(args[1]) + ".");
    }
  }

  Request request;
  switch (letter) {
    case 's':
      if (handle_text) {
        return fail("the screen saver's " + quoted(first.substr(0, 2)) + " takes no window handle.");
      }
      request.mode = Mode::kRun;
      return request;
    case 'c':
      // The handle stays optional here: a bare "/c" leaves request.window empty.
      request.mode = Mode::kConfigure;
      break;
    case 'p':
      request.mode = Mode::kPreview;
      if (!handle_text) return fail("the screen saver's preview (/p) needs the window handle to draw in.");
      break;
    default:
      return fail("unknown screen saver argument " + quoted(first) + ": " + kAccepted + ".");
  }
  // Only /c and /p get this far, since /s has already returned.
  if (handle_text) {
    request.window = handle_of(*handle_text);
    if (!request.window) {
      return fail("the window handle " + quoted(*handle_text) +
                  " is not a window handle (an unsigned decimal number, not 0).");
    }
  }
  return request;
}

// Matches exact, case-sensitive names. set_keep_awake is let through although it is no read; run()
// clears platform.screen beforehand.
bool command_allowed(std::string_view name) {
  return name == "get_app_info" || name == "get_preferences" || name == "get_background_image" ||
         name == "is_fullscreen" || name == "set_keep_awake" || name == "page_alive";
}

namespace {

// The core's side of a screen saver run: the window events and the page's
// messages, with nothing that writes.
class Session final : public WindowEventHandler, public PageMessageHandler {
 public:
  // Keeps its own copy of the platform, so changes to the caller's copy after construction are not
  // seen here.
  explicit Session(Platform platform) : platform_(platform) {}

  // Reads the preferences (a missing folder reads as the defaults) and
  // shows the window full screen on the primary monitor.
  void setup(const fs::path& data_dir) {
    // Comes before the window lookup, so page commands can be dispatched even when there is no
    // main window to show.
    state_.emplace(data_dir, load_preferences(data_dir));
    Window* window = main_window(platform_);
    if (window == nullptr) return;
    const auto areas = window->monitor_work_areas();
    // The first work area is taken as the primary monitor. The window is moved there before it
    // goes full screen; when the query fails or lists nothing, it goes full screen from where it
    // is.
    if (areas && !areas.value().empty()) {
      const WorkArea& primary = areas.value().front();
      (void)window->set_position({primary.x, primary.y});
    }
    (void)window->set_fullscreen(true);
    (void)window->show();
    (void)window->focus();
  }

  // Dereferences state_ without a test, so setup() must have run.
  void watch_page() { state_->pageWatch.start(platform_); }

  void on_resized() override {}
  void on_moved() override {}
  CloseDecision on_close_requested() override { return CloseDecision::Proceed; }
  void on_closed() override { platform_.dispatcher->request_exit(0); }
  void on_exit_requested() override {
    // run() connects this handler before setup() fills state_, so the event may come while it is
    // empty.
    if (state_) state_->pageWatch.stop();
  }
  void on_visibility_changed() override {
    if (state_) state_->pageWatch.update(platform_);
  }
  void on_page_ended() override {
    if (state_) state_->pageWatch.on_page_ended(platform_);
  }
  // Another program asking this one to end (the installer): it does.
  void on_quit_requested() override { platform_.dispatcher->request_exit(0); }

  void on_page_message(const std::string& document_url, const std::string& message,
                       std::function<void(Result<std::string>)> reply) override {
    receive_page_message(
        document_url, message,
        [this](const std::string& cmd, const nlohmann::json& args, CommandReply done) {
          if (!state_) return done(fail(kNotReadyText));
          // Unknown names get the bridge's own answer from the table.
          if (is_known_command(cmd) && !command_allowed(cmd)) {
            return done(fail(kCommandRefusedText));
          }
          dispatch_command(CommandContext{platform_, *state_}, cmd, args, std::move(done));
        },
        std::move(reply));
  }

 private:
  Platform platform_;
  std::optional<AppState> state_;
};

int cannot_start(Backend& backend, const std::string& reason) {
  std::fprintf(stderr, "tockwell: cannot start the screen saver: %s\n", reason.c_str());
  backend.report_start_failure(reason);
  return 1;
}

}  // namespace

// The order matters: the Session copies the platform only after screen is cleared, and is
// connected before setup() so that events raised by showing the window reach it. It lives on this
// stack frame, which lasts until the event loop returns.
int run(Backend& backend, const std::function<void()>& on_shown) {
  const Result<fs::path> data_dir = resolve_data_dir(backend.known_folders());
  if (!data_dir) return cannot_start(backend, data_dir.error());
  auto platform = backend.build(data_dir);
  if (!platform) return cannot_start(backend, platform.error());
  // Never held, whatever the page asks.
  platform.value().screen = nullptr;

  Session session(platform.value());
  backend.connect(session, session);
  session.setup(data_dir.value());
  if (on_shown) on_shown();
  backend.serve(data_dir.value());
  session.watch_page();
  return backend.run();
}

}  // namespace tkw::scr

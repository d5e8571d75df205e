// Rewrites preferences.json and window-state.json in a tight loop through the
// real core (App on the fake platform), for the crash-safety test to kill at
// random moments.
//
//   save_loop <roaming-folder> [rounds]
//
// The data folder is <roaming-folder>/dev.quarn.tockwell. After set-up the
// program prints one line and flushes it:
//   started <get_preferences answer> <window requests made by set-up>
// e.g. `started {"minimizeToTray":false,...} window.set_size(800x600) ...`,
// so the driver can check that the files it left behind were the ones used.
// Then it loops (for ever, or `rounds` times, then prints "done"), printing
// "looping" once the first round's writes are complete. Each round makes
//   - one set_preference call; the key and value follow a 3-bit Gray code that
//     continues from the record the start found, so every round changes the
//     file and the runs together walk all eight records;
//   - one change of the window and the save its event causes, cycling through
//     800x600 at (10,20); 1234x777 at (-300,45); maximised; 500x400 at (0,0)
//     (stored floored to 760x520), from the same place in the cycle.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app.h"
#include "app_state.h"
#include "fake_platform.h"

namespace {

using tkw::test::FakePlatform;

const char* const kKeys[] = {"minimizeToTray", "startAtLogin", "openFullscreen"};

std::string call(tkw::App& app, const std::string& name, const std::string& args) {
  const auto got = tkw::test::call_command(app, name, args);
  if (!got.ok()) {
    std::fprintf(stderr, "save_loop: %s failed: %s\n", name.c_str(), got.error().c_str());
    std::exit(1);
  }
  return got.value();
}

unsigned long gray(unsigned long round) { return (round % 8) ^ ((round % 8) >> 1); }

// The round whose Gray code is the record in force, so the walk goes on from it.
unsigned long first_round(tkw::App& app) {
  auto lock = app.state()->preferences.lock();
  if (!lock) return 0;
  const tkw::Preferences& p = *lock.value();
  const unsigned long bits = (p.minimizeToTray ? 1u : 0u) | (p.startAtLogin ? 2u : 0u) |
                             (p.openFullscreen ? 4u : 0u);
  for (unsigned long round = 0; round < 8; ++round) {
    if (gray(round) == bits) return round;
  }
  return 0;
}

void change_preference(tkw::App& app, unsigned long round) {
  // Consecutive rounds differ in exactly one bit: the key to set.
  const unsigned long after = gray(round + 1);
  const unsigned long changed = gray(round) ^ after;
  const int bit = changed == 1 ? 0 : changed == 2 ? 1 : 2;
  const bool value = (after >> bit) & 1;
  call(app, "set_preference",
       std::string("{\"key\":\"") + kKeys[bit] + "\",\"value\":" + (value ? "true" : "false") +
           "}");
}

void change_window(tkw::App& app, FakePlatform& fake, unsigned long round) {
  tkw::test::FakeWindow& w = fake.window;
  switch (round % 4) {
    case 0:
      w.maximized = false;
      w.size = {800, 600};
      w.position = {10, 20};
      app.on_moved();
      break;
    case 1:
      w.maximized = false;
      w.size = {1234, 777};
      w.position = {-300, 45};
      app.on_resized();
      break;
    case 2:
      w.maximized = true;
      w.size = {1440, 900};
      w.position = {0, 0};
      app.on_resized();
      break;
    default:
      w.maximized = false;
      w.size = {500, 400};
      w.position = {0, 0};
      app.on_moved();
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: save_loop <roaming-folder> [rounds]\n");
    return 2;
  }
  const unsigned long rounds = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;

  FakePlatform fake;
  fake.folders.folder = std::filesystem::path(argv[1]);
  tkw::App app(fake.platform());
  if (tkw::Status s = app.setup(false); !s) {
    std::fprintf(stderr, "save_loop: set-up failed: %s\n", s.error().c_str());
    return 1;
  }
  std::string line = "started " + call(app, "get_preferences", "{}");
  for (const std::string& request : fake.log.starting_with("window.")) {
    if (request.back() != '?') line += " " + request;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  const unsigned long first = first_round(app);
  for (unsigned long round = first; rounds == 0 || round - first < rounds; ++round) {
    fake.log.calls.clear();  // the fake records every call; keep memory flat
    change_preference(app, round);
    change_window(app, fake, round);
    if (round == first) {
      std::printf("looping\n");
      std::fflush(stdout);
    }
  }
  std::printf("done\n");
  return 0;
}

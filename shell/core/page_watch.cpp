#include "page_watch.h"

#include <algorithm>
#include <utility>

#include "tray.h"

namespace tkw {

namespace {

constexpr int checks_in(std::chrono::milliseconds span) {
  return static_cast<int>(span / kPageCheckInterval);
}

}  // namespace

// Shared with the posted checks and reloads, which may outlive the watch
// (the dispatcher drops them unrun when the loop has ended).
struct PageWatch::State {
  bool started = false;
  bool stopped = false;
  // Bumped whenever the checks stop or restart: a posted check of an older
  // round does nothing.
  unsigned round = 0;
  bool checking = false;
  bool alive_since_check = false;
  // Checks in a row without a word from the page.
  int silent_checks = 0;
  // No word yet since the page was (re)loaded.
  bool awaiting_first_answer = true;
  // Checks with an answer since the last reload.
  int answered_checks = 0;
  // Reloads in a row, for the back-off.
  int failures = 0;
  bool reload_pending = false;
  // The watch asked the web view to end its process and waits for the
  // backend to say it has gone.
  bool ending = false;
};

PageWatch::PageWatch() : state_(std::make_shared<State>()) {}
PageWatch::~PageWatch() { state_->stopped = true; }

int PageWatch::failures() const { return state_->failures; }

void PageWatch::on_page_alive() {
  State& s = *state_;
  if (s.reload_pending || s.ending) return;  // the old page's last words
  s.alive_since_check = true;
  s.awaiting_first_answer = false;
}

namespace {

bool should_tick(const Platform& platform) {
  Window* window = main_window(platform);
  if (window == nullptr) return false;
  // A failed query counts as on screen: a page that should tick and does
  // not is worse than a check too many.
  return window->is_visible().value_or(true) && !window->is_minimized().value_or(false) &&
         !window->is_occluded().value_or(false);
}

void reload(const std::shared_ptr<PageWatch::State>& state, const Platform& platform);

void check(const std::shared_ptr<PageWatch::State>& state, Platform platform, unsigned round);

void schedule_check(const std::shared_ptr<PageWatch::State>& state, const Platform& platform) {
  std::weak_ptr<PageWatch::State> weak = state;
  const unsigned round = state->round;
  platform.dispatcher->post_after(kPageCheckInterval, [weak, platform, round] {
    if (auto s = weak.lock()) check(s, platform, round);
  });
}

void end_page(const std::shared_ptr<PageWatch::State>& state, const Platform& platform) {
  Window* window = main_window(platform);
  if (window == nullptr) return;
  state->ending = true;
  // A backend that cannot end its web process gets the page reloaded
  // instead; a stuck process then lives on, but the clock comes back.
  if (!window->end_page()) {
    state->ending = false;
    ++state->failures;
    reload(state, platform);
  }
}

void check(const std::shared_ptr<PageWatch::State>& state, Platform platform, unsigned round) {
  PageWatch::State& s = *state;
  if (s.stopped || round != s.round) return;
  if (!should_tick(platform)) {
    s.checking = false;
    ++s.round;
    return;
  }
  schedule_check(state, platform);
  if (s.reload_pending) return;
  if (s.ending) {
    // The backend never said the process went: treat it as gone.
    s.ending = false;
    ++s.failures;
    reload(state, platform);
    return;
  }
  if (std::exchange(s.alive_since_check, false)) {
    s.silent_checks = 0;
    if (++s.answered_checks >= checks_in(kPageStableAfter)) s.failures = 0;
    return;
  }
  ++s.silent_checks;
  const int limit =
      checks_in(s.awaiting_first_answer ? kPageFirstAnswerLimit : kPageSilenceLimit);
  if (s.silent_checks >= limit) end_page(state, platform);
}

void reload(const std::shared_ptr<PageWatch::State>& state, const Platform& platform) {
  PageWatch::State& s = *state;
  s.reload_pending = true;
  const auto index = static_cast<std::size_t>(
      std::clamp(s.failures - 1, 0, static_cast<int>(kPageReloadDelays.size()) - 1));
  std::weak_ptr<PageWatch::State> weak = state;
  platform.dispatcher->post_after(kPageReloadDelays[index], [weak, platform] {
    auto locked = weak.lock();
    if (!locked || locked->stopped) return;
    PageWatch::State& now = *locked;
    now.reload_pending = false;
    now.awaiting_first_answer = true;
    now.alive_since_check = false;
    now.silent_checks = 0;
    now.answered_checks = 0;
    if (Window* window = main_window(platform)) (void)window->reload_page();
  });
}

}  // namespace

void PageWatch::on_page_ended(const Platform& platform) {
  State& s = *state_;
  if (!s.started || s.stopped || s.reload_pending) return;
  s.ending = false;
  ++s.failures;
  reload(state_, platform);
}

void PageWatch::start(const Platform& platform) {
  state_->started = true;
  update(platform);
}

void PageWatch::update(const Platform& platform) {
  State& s = *state_;
  if (!s.started || s.stopped) return;
  const bool tick = should_tick(platform);
  if (tick == s.checking) return;
  ++s.round;
  s.checking = tick;
  if (!tick) return;
  // Back on screen: the page restarts its refresh now, so silence counts
  // from here.
  s.alive_since_check = false;
  s.silent_checks = 0;
  schedule_check(state_, platform);
}

void PageWatch::stop() {
  state_->stopped = true;
  ++state_->round;
}

}  // namespace tkw

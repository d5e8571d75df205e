// Keeps the clock page alive. A clock that stops while it still shows a
// plausible time is the worst way it can fail, so:
//   - a web process that ends (crash, out-of-memory kill) is replaced and the
//     page loaded again, after a short back-off that grows while the page
//     keeps failing and never gives up;
//   - while the window is on screen (shown, not minimised, not covered
//     whole) the page's refresh reports every second; a page that stays
//     silent for kPageSilenceLimit has its web process ended, which is then
//     replaced as above. A hidden or covered page is not expected to tick.
// The decisions live here; the backend only ends and reloads the web view
// and reports when its web process has gone.
//
// Threading: UI thread.
#pragma once

#include <array>
#include <chrono>
#include <memory>

#include "platform.h"

namespace tkw {

// How often the watch looks while the page should be ticking.
inline constexpr std::chrono::milliseconds kPageCheckInterval{1000};
// A page that answered before and then says nothing for this long is stuck
// (several refreshes missed; a busy machine delays a timer by far less).
inline constexpr std::chrono::milliseconds kPageSilenceLimit{5000};
// After a (re)load the first word may take longer: a new web process starts
// and parses the page first.
inline constexpr std::chrono::milliseconds kPageFirstAnswerLimit{20000};
// Delay before the n-th reload in a row; the last one repeats for ever.
inline constexpr std::array<std::chrono::milliseconds, 5> kPageReloadDelays{
    std::chrono::milliseconds(0), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
    std::chrono::milliseconds(8000)};
// A page that has answered this long after a reload is well again: its next
// failure starts the back-off from the beginning.
inline constexpr std::chrono::milliseconds kPageStableAfter{60000};

class PageWatch {
 public:
  PageWatch();
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // The document has been asked to load for the first time: the watch
  // begins. Before, nothing is checked.
  void start(const Platform& platform);
  // The page's refresh ran.
  void on_page_alive();
  // The web process is gone, whoever ended it: load the page again after
  // the back-off.
  void on_page_ended(const Platform& platform);
  // Looks at the window again: starts or stops the checks.
  void update(const Platform& platform);
  // The program is ending: no more checks or reloads.
  void stop();

  // How many reloads in a row the back-off has counted.
  int failures() const;

  // Shared with the posted checks and reloads (page_watch.cpp).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tkw

// The page watch on the fake platform: reloads after the web process ends,
// with a back-off that never gives up, and the end of a page that stops
// answering while it is on screen.
#include <gtest/gtest.h>

#include <chrono>

#include "app_fixture.h"
#include "page_watch.h"

namespace tkw {
namespace {

using std::chrono::milliseconds;
using Calls = std::vector<std::string>;

class PageWatchTest : public test::AppFixture {
 protected:
  // The page's refresh reports once a second for `span`.
  void answer_for(milliseconds span) {
    for (milliseconds t{0}; t < span; t += milliseconds(1000)) {
      ASSERT_EQ(call("page_alive").value(), "null");
      fake.dispatcher.advance(milliseconds(1000));
    }
  }
  // Set-up, then the document's first load.
  void start_watching() {
    start();
    app().watch_page();
  }
  Calls page_calls() {
    Calls out;
    for (const auto& c : fake.log.calls) {
      if (c == "window.reload_page" || c == "window.end_page") out.push_back(c);
    }
    fake.log.calls.clear();
    return out;
  }
  // Time from the process's end until the page is loaded again.
  milliseconds reload_delay() {
    app().on_page_ended();
    milliseconds waited{0};
    fake.dispatcher.advance(milliseconds(0));
    while (fake.log.starting_with("window.reload_page").empty()) {
      fake.dispatcher.advance(milliseconds(100));
      waited += milliseconds(100);
      if (waited > milliseconds(60000)) break;
    }
    fake.log.calls.clear();
    return waited;
  }
};

TEST_F(PageWatchTest, AnEndedProcessIsReplacedWithABackOffThatNeverGivesUp) {
  start_watching();
  answer_for(milliseconds(3000));
  // Ended again and again before the page could answer (killed three times
  // in a row, and then a crash loop): each time a reload, later and later
  // up to a ceiling of a few seconds, and never none.
  std::vector<milliseconds> delays;
  for (int i = 0; i < 8; ++i) delays.push_back(reload_delay());
  EXPECT_EQ(delays, (std::vector<milliseconds>{milliseconds(0), milliseconds(1000),
                                               milliseconds(2000), milliseconds(4000),
                                               milliseconds(8000), milliseconds(8000),
                                               milliseconds(8000), milliseconds(8000)}));
  // A page that then answers for a minute is well: the next end is replaced
  // at once again.
  answer_for(kPageStableAfter);
  EXPECT_EQ(reload_delay(), milliseconds(0));
  EXPECT_EQ(app().state()->pageWatch.failures(), 1);
}

TEST_F(PageWatchTest, APageSilentOnScreenIsEndedAndReloaded) {
  start_watching();
  answer_for(milliseconds(10000));
  EXPECT_EQ(page_calls(), Calls{});
  // Stuck (a stopped or busy web process, a refresh that died): ended once
  // the silence reaches the limit, not before.
  fake.dispatcher.advance(kPageSilenceLimit - milliseconds(1000));
  EXPECT_EQ(page_calls(), Calls{});
  fake.dispatcher.advance(milliseconds(1000));
  EXPECT_EQ(page_calls(), Calls{"window.end_page"});
  // The backend reports the end; the page comes back at once.
  app().on_page_ended();
  fake.dispatcher.advance(milliseconds(0));
  EXPECT_EQ(page_calls(), Calls{"window.reload_page"});
  // The new page gets longer for its first word, then the usual limit.
  fake.dispatcher.advance(kPageFirstAnswerLimit - milliseconds(1000));
  EXPECT_EQ(page_calls(), Calls{});
  answer_for(milliseconds(2000));
  fake.dispatcher.advance(kPageSilenceLimit);
  EXPECT_EQ(page_calls(), Calls{"window.end_page"});
}

TEST_F(PageWatchTest, APageOffScreenIsNotExpectedToTick) {
  start_watching();
  answer_for(milliseconds(3000));
  struct Case {
    const char* what;
    void (*off)(test::FakeWindow&);
    void (*on)(test::FakeWindow&);
  };
  const Case cases[] = {
      {"hidden", [](test::FakeWindow& w) { w.visible = false; },
       [](test::FakeWindow& w) { w.visible = true; }},
      {"minimised", [](test::FakeWindow& w) { w.minimized = true; },
       [](test::FakeWindow& w) { w.minimized = false; }},
      {"covered", [](test::FakeWindow& w) { w.occluded = true; },
       [](test::FakeWindow& w) { w.occluded = false; }},
  };
  for (const Case& c : cases) {
    c.off(fake.window);
    app().on_visibility_changed();
    fake.dispatcher.advance(kPageFirstAnswerLimit * 3);
    EXPECT_EQ(page_calls(), Calls{}) << c.what;
    // Back on screen: the silence counts from now.
    c.on(fake.window);
    app().on_visibility_changed();
    fake.dispatcher.advance(kPageSilenceLimit - milliseconds(1000));
    EXPECT_EQ(page_calls(), Calls{}) << c.what;
    answer_for(milliseconds(3000));
  }
  fake.dispatcher.advance(kPageSilenceLimit);
  EXPECT_EQ(page_calls(), Calls{"window.end_page"});
}

TEST_F(PageWatchTest, APageThatCannotBeEndedIsReloadedAndNothingRunsAfterExit) {
  start_watching();
  answer_for(milliseconds(2000));
  fake.log.failing.insert("window.end_page");
  fake.dispatcher.advance(kPageSilenceLimit);
  EXPECT_EQ(page_calls(), (Calls{"window.end_page", "window.reload_page"}));

  app().on_exit_requested();
  app().on_page_ended();
  fake.dispatcher.advance(kPageFirstAnswerLimit * 2);
  EXPECT_EQ(page_calls(), Calls{});
}

}  // namespace
}  // namespace tkw

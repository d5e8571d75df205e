// The message-loop dispatcher: work from other threads lands on the UI
// thread in order, timers wait, and an exit request ends the loop once.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "dispatcher.h"

namespace {

using namespace std::chrono_literals;
using tkw::win32::Win32Dispatcher;

// Runs the loop on the test's own thread, which so becomes the UI thread, while a worker thread
// posts to it. The posted lambdas record what happened in locals of the test, and one of them
// requests the exit that lets run() return its code. The last test requests the exit with no
// worker at all. This handler counts the exit notices and notes their thread.
struct ExitCounter : tkw::WindowEventHandler {
  int exits = 0;
  DWORD thread = 0;
  void on_resized() override {}
  void on_moved() override {}
  void on_visibility_changed() override {}
  CloseDecision on_close_requested() override { return CloseDecision::Proceed; }
  void on_closed() override {}
  void on_exit_requested() override {
    ++exits;
    thread = GetCurrentThreadId();
  }
};

TEST(Dispatcher, PostedWorkRunsOnTheUiThreadInOrderAndExitEndsTheLoopOnce) {
  Win32Dispatcher dispatcher;
  ExitCounter counter;
  dispatcher.set_exit_handler(&counter);
  const DWORD ui = GetCurrentThreadId();

  std::vector<int> order;
  bool all_on_ui = true;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      // i is copied because the loop moves on before the lambda runs; order needs no lock as long
      // as run() executes every lambda on this thread.
      dispatcher.post([&, i] {
        order.push_back(i);
        all_on_ui = all_on_ui && GetCurrentThreadId() == ui;
      });
    }
    dispatcher.post([&] { dispatcher.request_exit(7); });
    dispatcher.request_exit(9);  // a later request from elsewhere does not count
  });
  const int code = dispatcher.run();
  worker.join();

  EXPECT_EQ(code, 7);
  EXPECT_EQ(counter.exits, 1);
  EXPECT_EQ(counter.thread, ui);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_ui);
}

TEST(Dispatcher, DelayedWorkWaitsItsTurn) {
  Win32Dispatcher dispatcher;
  std::vector<int> order;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  std::thread worker([&] {
    dispatcher.post_after(300ms, [&] {
      order.push_back(2);
      waited = std::chrono::steady_clock::now() - start;
      dispatcher.request_exit(0);
    });
    // Posted second but due first: 0 ms against 300 ms gives {1, 2}, where posting order would
    // give {2, 1}.
    dispatcher.post_after(0ms, [&] { order.push_back(1); });
  });
  EXPECT_EQ(dispatcher.run(), 0);
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_GE(waited, 290ms);
}

TEST(Dispatcher, AnExitBeforeTheLoopRunsReturnsAtOnce) {
  Win32Dispatcher dispatcher;
  ExitCounter counter;
  dispatcher.set_exit_handler(&counter);
  // No loop is running yet, so the code 3 must be kept until run() returns it.
  dispatcher.request_exit(3);
  EXPECT_EQ(dispatcher.run(), 3);
  EXPECT_EQ(counter.exits, 1);
}

}  // namespace

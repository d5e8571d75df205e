// The execution-state inhibitor: what it asks the system, on which thread,
// and that it lets go however it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

#include "execution_state.h"

namespace {

using tkw::win32::ExecutionStateInhibitor;

// Replaces the system call with a recorder, so the tests can compare the exact sequence of
// requests the inhibitor makes. The recorder logs each state here and returns the answer a test
// has chosen. Both are globals because the recorder is a plain function pointer, so the fixture
// resets them before each test. The last test passes no recorder and uses the inhibitor's default
// call.
std::vector<EXECUTION_STATE> requests;
EXECUTION_STATE answer = ES_CONTINUOUS;

EXECUTION_STATE WINAPI record(EXECUTION_STATE state) {
  requests.push_back(state);
  return answer;
}

// ES_CONTINUOUS makes a state last until the next such call; sent alone, it clears the display
// request.
constexpr EXECUTION_STATE kHold = ES_CONTINUOUS | ES_DISPLAY_REQUIRED;
constexpr EXECUTION_STATE kLetGo = ES_CONTINUOUS;

struct ExecutionState : ::testing::Test {
  void SetUp() override {
    requests.clear();
    answer = ES_CONTINUOUS;
  }
};

TEST_F(ExecutionState, HoldsOnceLetsGoOnceAndAgainOnTheNextRequest) {
  ExecutionStateInhibitor screen(&record);
  screen.release();  // nothing held: nothing asked
  ASSERT_TRUE(screen.inhibit("reason"));
  ASSERT_TRUE(screen.inhibit("reason"));
  EXPECT_TRUE(screen.holding());
  screen.release();
  screen.release();
  ASSERT_TRUE(screen.inhibit("reason"));
  // Six calls make three requests. The inhibitor still holds here, so its destructor has added
  // nothing yet.
  EXPECT_EQ(requests, (std::vector<EXECUTION_STATE>{kHold, kLetGo, kHold}));
}

TEST_F(ExecutionState, ARefusalIsAnErrorAndLeavesNothingToLetGo) {
  ExecutionStateInhibitor screen(&record);
  // The system call reports failure as 0, so this answer stands for a refusal.
  answer = 0;
  const auto status = screen.inhibit("reason");
  EXPECT_FALSE(status);
  EXPECT_FALSE(screen.holding());
  screen.release();
  EXPECT_EQ(requests, (std::vector<EXECUTION_STATE>{kHold}));
}

TEST_F(ExecutionState, AnotherThreadCannotHoldOrLetGoForTheUiThread) {
  ExecutionStateInhibitor screen(&record);
  ASSERT_TRUE(screen.inhibit("reason"));
  bool refused = false;
  std::thread other([&] {
    refused = !screen.inhibit("reason");
    screen.release();
  });
  other.join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(screen.holding());
  EXPECT_EQ(requests, (std::vector<EXECUTION_STATE>{kHold}));
}

TEST_F(ExecutionState, TheEndLetsGoOfAHeldRequest) {
  {
    // The inner scope destroys the inhibitor before the list is checked; the idle one below must
    // add no second kLetGo.
    ExecutionStateInhibitor screen(&record);
    ASSERT_TRUE(screen.inhibit("reason"));
  }
  {
    ExecutionStateInhibitor idle(&record);
  }
  EXPECT_EQ(requests, (std::vector<EXECUTION_STATE>{kHold, kLetGo}));
}

TEST_F(ExecutionState, TheSystemCallIsAccepted) {
  ExecutionStateInhibitor screen;
  ASSERT_TRUE(screen.inhibit("reason"));
  screen.release();
  EXPECT_FALSE(screen.holding());
}

}  // namespace

// run_program's failure paths: the backend hears why the program cannot
// start (a program without a console shows it to the user), the exit status
// is 1, and nothing is served or run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "startup.h"
#include "temp_dir.h"

namespace tkw::test {
namespace {

// Stands in for the system side of run_program and writes down each step it is asked for, so a
// test can compare the whole order at once. Set claim and build_error before the run, as they
// decide which way the program goes.
class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(FakePlatform& fake) : fake_(fake) {}

  KnownFolders& known_folders() override { return fake_.folders; }
  InstanceClaim claim_instance() override {
    steps.push_back("claim");
    return claim;
  }
  void activate_first_instance() override { steps.push_back("activate first"); }
  // The folder result is ignored, so a missing folder does not fail here and the program gets as
  // far as its own setup.
  Result<Platform> build(const Result<std::filesystem::path>&) override {
    steps.push_back("build");
    if (!build_error.empty()) return fail(build_error);
    return fake_.platform();
  }
  void connect(WindowEventHandler&, PageMessageHandler&) override { steps.push_back("connect"); }
  void serve(const std::filesystem::path&) override { steps.push_back("serve"); }
  int run() override {
    steps.push_back("run");
    // Neither 0 nor 1, so a test can tell the backend's own exit status from those run_program
    // chooses.
    return 7;
  }
  void report_start_failure(const std::string& reason) override {
    steps.push_back("report: " + reason);
  }

  InstanceClaim claim = InstanceClaim::First;
  std::string build_error;
  std::vector<std::string> steps;

 private:
  // Not owned: the fake has to outlive the backend.
  FakePlatform& fake_;
};

int run(RecordingBackend& backend, const char* arg = nullptr) {
  // With no argument the second entry is null, and the count of 1 keeps it from being read.
  const char* argv[] = {"tockwell", arg};
  return run_program(backend, arg != nullptr ? 2 : 1, argv);
}

TEST(RunProgram, AFailedStartIsReportedToTheBackendAndNothingRuns) {
  FakePlatform fake;
  TempDir root;
  fake.folders.folder = root.path();

  RecordingBackend no_runtime(fake);
  no_runtime.build_error = "the Microsoft Edge WebView2 Runtime is not installed.";
  EXPECT_EQ(run(no_runtime), 1);
  EXPECT_EQ(no_runtime.steps, (std::vector<std::string>{
                                  "claim", "build", "report: the Microsoft Edge WebView2 Runtime is not installed."}));

  // This time the build succeeds and the missing folder is met later, so connect comes before the
  // report, but neither serve nor run follows.
  fake.folders.folder = fail("no profile");
  RecordingBackend no_folder(fake);
  EXPECT_EQ(run(no_folder), 1);
  // Guards the two indexes below.
  ASSERT_EQ(no_folder.steps.size(), 4u);
  EXPECT_EQ(no_folder.steps[2], "connect");
  EXPECT_NE(no_folder.steps[3].find("report: "), std::string::npos);
  EXPECT_NE(no_folder.steps[3].find("no profile"), std::string::npos) << no_folder.steps[3];

  fake.folders.folder = root.path();
  RecordingBackend fine(fake);
  EXPECT_EQ(run(fine), 7);
  EXPECT_EQ(fine.steps, (std::vector<std::string>{"claim", "build", "connect", "serve", "run"}));
}

// A second start builds nothing and ends with 0; it asks the first instance
// for its window unless it comes from start at login.
TEST(RunProgram, ASecondInstanceOnlyActivatesTheFirstAndEnds) {
  FakePlatform fake;
  TempDir root;
  fake.folders.folder = root.path();
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {nullptr, {"claim", "activate first"}},
      {"--from-autostart", {"claim"}},
  };
  for (const auto& [arg, steps] : cases) {
    RecordingBackend second(fake);
    // The claim is the only difference from a normal start; the argument then decides whether the
    // first instance is asked for its window.
    second.claim = InstanceClaim::Second;
    EXPECT_EQ(run(second, arg), 0);
    EXPECT_EQ(second.steps, steps) << (arg != nullptr ? arg : "plain start");
  }
  EXPECT_TRUE(fake.log.calls.empty());
  // The data folder belongs to the first instance, so the second one must not even create it.
  EXPECT_FALSE(std::filesystem::exists(root / "dev.quarn.tockwell"));
}

}  // namespace
}  // namespace tkw::test

/*
 * Checks what an atomic write leaves when it fails, and the two functions that decide, from a
 * name, an age and a pid, whether a temporary is abandoned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;

TEST(AtomicWrite, FailsWithTheSystemTextAndLeavesNothingBehind) {
  test::TempDir tmp;
  const auto r = write_file_atomic(tmp / "missing-folder" / "preferences.json", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(TemporaryNames, OnlyOurPatternParses) {
  EXPECT_EQ(parse_temporary_name(".a.json.abcd1234.77.tmp", "a.json")->pid, 77u);
  EXPECT_FALSE(parse_temporary_name(".a.json.abcd1234.tmp", "a.json")->pid);
  // In turn: a token of seven characters, a pid that is no number, another target, no suffix,
  // capitals, a pid beyond 32 bits.
  for (const char* other : {".a.json.abcd123.tmp", ".a.json.abcd1234.x.tmp", ".b.json.abcd1234.tmp",
                            ".a.json.abcd1234.77", ".a.json.ABCD1234.tmp",
                            ".a.json.abcd1234.99999999999.tmp"}) {
    EXPECT_FALSE(parse_temporary_name(other, "a.json")) << other;
  }
  const auto running = [](std::uint32_t pid) { return pid == 5; };
  EXPECT_TRUE(is_abandoned_temporary({6}, minutes(0), 1, running));
  EXPECT_FALSE(is_abandoned_temporary({5}, minutes(9), 1, running));
  // A running pid protects a file only below ten minutes.
  EXPECT_TRUE(is_abandoned_temporary({5}, minutes(10), 1, running));
  // The lambda calls pid 1 not running, so only the third argument, the caller's own pid, keeps
  // this one.
  EXPECT_FALSE(is_abandoned_temporary({1}, minutes(0), 1, running));  // our own
  EXPECT_FALSE(is_abandoned_temporary({}, minutes(9), 1, running));
  EXPECT_TRUE(is_abandoned_temporary({}, minutes(10), 1, running));
}

}  // namespace
}  // namespace tkw

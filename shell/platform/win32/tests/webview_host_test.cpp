// What the web view host does when a WebView2 process fails: the browser
// process takes the view with it (made again), a dead or hung page is loaded
// again, other processes are the runtime's to restart, and a failure soon
// after the last recovery ends the attempts.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "webview_host.h"

namespace {

using tkw::win32::kMinRecoveryIntervalMs;
using tkw::win32::ProcessFailure;
using tkw::win32::Recovery;
using tkw::win32::recovery_for;

TEST(WebViewRecovery, EachFailureGetsItsRecoveryUnlessItComesTooSoon) {
  const std::optional<ULONGLONG> first;
  const std::optional<ULONGLONG> long_after = kMinRecoveryIntervalMs;
  const std::optional<ULONGLONG> too_soon = kMinRecoveryIntervalMs - 1;
  const std::vector<std::tuple<ProcessFailure, std::optional<ULONGLONG>, Recovery>> cases = {
      {ProcessFailure::BrowserExited, first, Recovery::Recreate},
      {ProcessFailure::BrowserExited, long_after, Recovery::Recreate},
      {ProcessFailure::BrowserExited, too_soon, Recovery::GiveUp},
      {ProcessFailure::RenderExited, first, Recovery::Reload},
      {ProcessFailure::RenderExited, long_after, Recovery::Reload},
      {ProcessFailure::RenderExited, too_soon, Recovery::GiveUp},
      {ProcessFailure::RenderUnresponsive, first, Recovery::Reload},
      {ProcessFailure::RenderUnresponsive, too_soon, Recovery::GiveUp},
      {ProcessFailure::Other, first, Recovery::None},
      {ProcessFailure::Other, too_soon, Recovery::None},
  };
  for (const auto& [failure, since, expected] : cases) {
    EXPECT_EQ(recovery_for(failure, since), expected)
        << static_cast<int>(failure) << " after " << (since ? static_cast<long long>(*since) : -1);
  }
}

}  // namespace

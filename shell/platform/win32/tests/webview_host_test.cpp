// What the web view host does when a WebView2 process fails: the browser
// process takes the view with it (made again, unless it died again soon
// after the last time), a page whose renderer ended is loaded again after a
// growing pause, a renderer that does not answer is waited for, and other
// processes are the runtime's to restart.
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
using tkw::win32::reload_delay_ms;

TEST(WebViewRecovery, OnlyABrowserThatKeepsDyingEndsTheProgram) {
  const std::optional<ULONGLONG> first;
  const std::optional<ULONGLONG> long_after = kMinRecoveryIntervalMs;
  const std::optional<ULONGLONG> too_soon = kMinRecoveryIntervalMs - 1;
  const std::vector<std::tuple<ProcessFailure, std::optional<ULONGLONG>, Recovery>> cases = {
      {ProcessFailure::BrowserExited, first, Recovery::Recreate},
      {ProcessFailure::BrowserExited, long_after, Recovery::Recreate},
      {ProcessFailure::BrowserExited, too_soon, Recovery::GiveUp},
      {ProcessFailure::RenderExited, first, Recovery::Reload},
      {ProcessFailure::RenderExited, too_soon, Recovery::Reload},
      {ProcessFailure::RenderUnresponsive, first, Recovery::Wait},
      {ProcessFailure::RenderUnresponsive, too_soon, Recovery::Wait},
      {ProcessFailure::Other, first, Recovery::None},
      {ProcessFailure::Other, too_soon, Recovery::None},
  };
  for (const auto& [failure, since, expected] : cases) {
    EXPECT_EQ(recovery_for(failure, since), expected)
        << static_cast<int>(failure) << " after " << (since ? static_cast<long long>(*since) : -1);
  }
}

TEST(WebViewRecovery, ReloadsComeSlowerWhileThePageKeepsFailing) {
  const std::vector<std::pair<unsigned, ULONGLONG>> cases = {
      {1, 0}, {2, 1000}, {3, 2000}, {4, 4000}, {6, 16000}, {7, 30000}, {50, 30000}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(reload_delay_ms(failures), delay) << failures;
}

}  // namespace

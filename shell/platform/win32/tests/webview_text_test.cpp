// What the web view host decides by itself: which URLs are on the
// application origin (navigation and commands), and JSON string literals for
// what it posts to the page.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "webview_host.h"

namespace {

using tkw::win32::json_quote;
using tkw::win32::on_origin;

// The origin must match byte for byte and a slash must come right after it. A plain prefix test
// would also accept the longer host name, the port and the "@" form, since all three begin with
// the origin's text. Scheme and case count too, so the https and upper-case spellings are refused.
TEST(WebViewHost, OnlyTheExactOriginFollowedByASlashCounts) {
  const std::string origin = "http://tockwell.localhost";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://tockwell.localhost/", true},
      {"http://tockwell.localhost/index.html?x#y", true},
      {"http://tockwell.localhost", false},
      {"http://tockwell.localhost.evil.example/", false},
      {"http://tockwell.localhost:8080/", false},
      {"http://tockwell.localhost@evil.example/", false},
      {"https://tockwell.localhost/", false},
      {"HTTP://TOCKWELL.LOCALHOST/", false},
      {"http://asset.localhost/C%3A%5Cx.png", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(on_origin(url, origin), expected) << url;
}

TEST(WebViewHost, JsonStringsEscapeWhatJsonAndScriptsNeed) {
  // Expected texts include the surrounding quotes, so empty input gives two quote characters.
  // Valid UTF-8 passes through unchanged, except U+2028 and U+2029, which older JavaScript reads
  // as line ends inside a string literal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"window:tray-hide-start", "\"window:tray-hide-start\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {std::string("a\nb\tc\x01", 6), "\"a\\u000ab\\u0009c\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},  // U+FFFD
      {"", "\"\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_quote(text), expected) << text;
}

}  // namespace

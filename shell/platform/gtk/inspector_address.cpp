/*
 * Accepts an address only when a literal IPv4 or IPv6 loopback host is followed by a decimal port.
 */
#include <charconv>
#include <string_view>

#include "automation.h"

namespace tkw::gtk {

bool is_loopback_inspector_address(std::string_view address) {
  std::string_view port;
  for (std::string_view host : {std::string_view("127.0.0.1:"), std::string_view("[::1]:")}) {
    if (address.substr(0, host.size()) == host) port = address.substr(host.size());
  }
  // The port is also empty when neither prefix matched, so "localhost:80" stops here.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  // Parsing "80x" succeeds with 80 but stops at the x, hence the end check.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return error == std::errc() && end == port.data() + port.size() && port.front() != '+' &&
         value >= 1 && value <= 65535;
}

}  // namespace tkw::gtk

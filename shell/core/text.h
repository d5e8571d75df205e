// UTF-8 helpers shared by the stores and the schemes. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tkw {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Replaces each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::string_view text);

// ASCII-only lower case: other bytes stay as they are.
std::string ascii_lower(std::string_view text);

}  // namespace tkw

// UTF-8 helpers shared by the stores and the schemes. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tkw {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Replaces each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::string_view text);

// ASCII-only lower case: other bytes stay as they are.
std::string ascii_lower(std::string_view text);

// A path as UTF-8 and back, the same on every system: path::string() is the
// ANSI code page on Windows, which cannot hold every name. A Windows name
// with no UTF-8 form (an unpaired surrogate) gives the empty string.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view utf8);

}  // namespace tkw

/*
 * Checks and repairs UTF-8, and converts between paths and UTF-8 text. The checker and the
 * repairer share one scanner that judges a single sequence at a time, so they agree on what is
 * valid; they differ only in stopping at a bad sequence or replacing it.
 */
#include "text.h"

#include <exception>

namespace tkw {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at text[i], or 0 with `consumed` set
// to the length of the maximal subpart that has to be replaced.
std::size_t valid_sequence(std::string_view text, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
  // them is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte has a narrower range. After E0 it starts at A0 and after F0 at 90,
    // which bars overlong forms; after ED it ends at 9F, which bars surrogates; after F4 it ends
    // at 8F, which bars values above U+10FFFF.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char c = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return 0;
    // Grows only past accepted bytes. E2 82 41 fails at 41 with consumed 2, so one U+FFFD replaces
    // two bytes and the "A" survives.
    consumed = k + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t consumed = 0;
    const std::size_t n = valid_sequence(text, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t consumed = 0;
    const std::size_t n = valid_sequence(text, i, consumed);
    if (n == 0) {
      out += kReplacement;
      // consumed is at least 1, so the loop always moves on.
      i += consumed;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  try {
    // u8string() is UTF-8 on every system but has its own character type, hence the copy byte by
    // byte.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return std::string();
  }
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  // The char8_t view makes path read the bytes as UTF-8; plain char would mean the ANSI code page
  // on Windows.
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace tkw

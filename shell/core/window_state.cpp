#include "window_state.h"

#include <algorithm>
#include <limits>

#include "files.h"
#include "identity.h"
#include "json_read.h"

namespace tkw {
namespace {

// Integers only: the parser keeps fractions and exponents as floats.
std::optional<std::uint32_t> as_u32(const nlohmann::json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto n = v.get<std::uint64_t>();
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// False when present with a non-null value that is not an i32.
bool read_optional_i32(const nlohmann::json& doc, const char* key,
                       std::optional<std::int32_t>& out) {
  out.reset();
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    out = static_cast<std::int32_t>(n);
    return true;
  }
  if (!it->is_number_integer()) return false;
  const auto n = it->get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() ||
      n > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(n);
  return true;
}

std::string number_or_null(const std::optional<std::int32_t>& v) {
  return v ? std::to_string(*v) : "null";
}

}  // namespace

std::optional<SavedWindowState> parse_window_state(std::string_view text) {
  const auto doc = parse_json_object(text);
  if (!doc) return std::nullopt;
  SavedWindowState state;
  const auto width = doc->find("width");
  const auto height = doc->find("height");
  const auto maximized = doc->find("isMaximized");
  if (width == doc->end() || height == doc->end() || maximized == doc->end()) return std::nullopt;
  const auto w = as_u32(*width);
  const auto h = as_u32(*height);
  if (!w || !h || !maximized->is_boolean()) return std::nullopt;
  if (!read_optional_i32(*doc, "x", state.x) || !read_optional_i32(*doc, "y", state.y)) {
    return std::nullopt;
  }
  state.width = *w;
  state.height = *h;
  state.isMaximized = maximized->get<bool>();
  return state;
}

std::string format_window_state(const SavedWindowState& s) {
  return "{\n  \"width\": " + std::to_string(s.width) +
         ",\n  \"height\": " + std::to_string(s.height) + ",\n  \"x\": " + number_or_null(s.x) +
         ",\n  \"y\": " + number_or_null(s.y) +
         ",\n  \"isMaximized\": " + (s.isMaximized ? "true" : "false") + "\n}";
}

SavedWindowState load_window_state(const std::filesystem::path& file) {
  const auto text = read_file(file);
  if (!text) return {};
  return parse_window_state(text.value()).value_or(SavedWindowState{});
}

void save_window_state(Window& window, const std::filesystem::path& data_dir) {
  if (window.is_minimized().value_or(false)) return;
  if (window.is_fullscreen().value_or(false)) return;
  const std::filesystem::path file = data_dir / kWindowStateFile;
  SavedWindowState state = load_window_state(file);
  const bool maximized = window.is_maximized().value_or(false);
  if (!maximized) {
    if (const auto size = window.inner_size()) {
      state.width = std::max<std::uint32_t>(size.value().width, identity::kMinWindowWidth);
      state.height = std::max<std::uint32_t>(size.value().height, identity::kMinWindowHeight);
    }
    if (const auto pos = window.outer_position()) {
      state.x = pos.value().x;
      state.y = pos.value().y;
    }
  }
  state.isMaximized = maximized;
  (void)write_file_atomic(file, format_window_state(state));
}

}  // namespace tkw

/*
 * Remembers the main window's size, position and maximised flag in a small JSON file and works out
 * where to put the window at the next start. A capture updates a record in place and leaves alone
 * what it cannot learn, so a record must be loaded before it is captured into. The saver compares
 * formatted text with what it believes is on disk, writes the first change of a burst at once and
 * gathers the rest until a timer fires. Its state is shared under one mutex.
 */
#include "window_state.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "files.h"
#include "identity.h"
#include "json_read.h"

namespace tkw {
namespace {

// Integers only: the parser keeps fractions and exponents as floats.
std::optional<std::uint32_t> as_extent(const nlohmann::json& v) {
  // The parser stores -5 as signed and 800.0 as a float, so both are refused here. Zero passes;
  // place_window() raises it to the minimum.
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto n = v.get<std::uint64_t>();
  if (n > kMaxWindowExtent) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// False when present with a non-null value that is not an i32.
bool read_optional_i32(const nlohmann::json& doc, const char* key,
                       std::optional<std::int32_t>& out) {
  out.reset();
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  // Non-negative integers are stored unsigned. They are checked as such, since a value above the
  // signed 64-bit range would turn negative if read as int64.
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(kMaxWindowCoordinate)) return false;
    out = static_cast<std::int32_t>(n);
    return true;
  }
  if (!it->is_number_integer()) return false;
  const auto n = it->get<std::int64_t>();
  if (n < kMinWindowCoordinate || n > kMaxWindowCoordinate) {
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
  const auto w = as_extent(*width);
  const auto h = as_extent(*height);
  if (!w || !h || !maximized->is_boolean()) return std::nullopt;
  // A missing or null coordinate is accepted and stays empty, but one out of range refuses the
  // whole record.
  if (!read_optional_i32(*doc, "x", state.x) || !read_optional_i32(*doc, "y", state.y)) {
    return std::nullopt;
  }
  state.width = *w;
  state.height = *h;
  state.isMaximized = maximized->get<bool>();
  return state;
}

// The same state always gives the same bytes, which lets WindowStateSaver detect a change by
// comparing text.
std::string format_window_state(const SavedWindowState& s) {
  return "{\n  \"width\": " + std::to_string(s.width) +
         ",\n  \"height\": " + std::to_string(s.height) + ",\n  \"x\": " + number_or_null(s.x) +
         ",\n  \"y\": " + number_or_null(s.y) +
         ",\n  \"isMaximized\": " + (s.isMaximized ? "true" : "false") + "\n}";
}

SavedWindowState load_window_state(const std::filesystem::path& file) {
  const auto text = read_file(file, kStoreFileLimit);
  if (!text) return {};
  return parse_window_state(text.value()).value_or(SavedWindowState{});
}

bool capture_window_state(Window& window, SavedWindowState& state) {
  // Minimised and fullscreen windows do not have their normal geometry, so the record stays
  // untouched and false tells the caller there is nothing new.
  if (window.is_minimized().value_or(false)) return false;
  if (window.is_fullscreen().value_or(false)) return false;
  const bool maximized = window.is_maximized().value_or(false);
  // A maximised window changes only the flag. Its normal size and position stay in the record for
  // when it is no longer maximised.
  if (!maximized) {
    // A window larger or further out than a record may hold keeps the
    // stored values: the file must stay readable.
    if (const auto size = window.inner_size();
        size && size.value().width <= kMaxWindowExtent && size.value().height <= kMaxWindowExtent) {
      state.width = std::max<std::uint32_t>(size.value().width, identity::kMinWindowWidth);
      state.height = std::max<std::uint32_t>(size.value().height, identity::kMinWindowHeight);
    }
    if (const auto pos = window.outer_position();
        pos && pos.value().x >= kMinWindowCoordinate && pos.value().x <= kMaxWindowCoordinate &&
        pos.value().y >= kMinWindowCoordinate && pos.value().y <= kMaxWindowCoordinate) {
      state.x = pos.value().x;
      state.y = pos.value().y;
    }
  }
  state.isMaximized = maximized;
  return true;
}

void save_window_state(Window& window, const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kWindowStateFile;
  // Loads the old record first, so that values the capture skips are written back rather than
  // replaced by defaults.
  SavedWindowState state = load_window_state(file);
  if (!capture_window_state(window, state)) return;
  (void)write_file_atomic(file, format_window_state(state));
}

namespace {

// Overlap of [a, a + al) and [b, b + bl), in 64 bits so no sum overflows.
std::int64_t overlap(std::int64_t a, std::int64_t al, std::int64_t b, std::int64_t bl) {
  // For [-100, 700) and [0, 1920) this is 700 - 0 = 700. Ranges that are apart give a negative
  // difference, which becomes 0.
  return std::max<std::int64_t>(0, std::min(a + al, b + bl) - std::max(a, b));
}

}  // namespace

Placement place_window(const SavedWindowState& saved, const std::vector<WorkArea>& work_areas) {
  Placement out;
  out.size = {std::max<std::uint32_t>(saved.width, identity::kMinWindowWidth),
              std::max<std::uint32_t>(saved.height, identity::kMinWindowHeight)};
  if (saved.x && saved.y) out.position = PhysicalPosition{*saved.x, *saved.y};
  // With no work areas known the position cannot be checked and is returned as saved.
  if (work_areas.empty()) return out;

  const WorkArea* home = &work_areas.front();
  if (out.position) {
    const WorkArea* best = nullptr;
    std::int64_t best_visible = 0;
    for (const WorkArea& area : work_areas) {
      const std::int64_t w = overlap(out.position->x, out.size.width, area.x, area.width);
      const std::int64_t h =
          overlap(out.position->y, kTitleStripVisible.height, area.y, area.height);
      // Only a strip at the window's top edge has to be visible, since that is where it can be
      // dragged. A window 1000 wide at x -300 shows 300 on a screen left of 0 and 700 on the one
      // right of it, so the right one wins if both pass the limits. On a tie the earlier area
      // stays.
      if (w >= kTitleStripVisible.width && h >= kTitleStripVisible.height && w > best_visible) {
        best = &area;
        best_visible = w;
      }
    }
    if (best != nullptr) {
      home = best;
    } else {
      // No area shows enough of the strip: the position is dropped, and the size is fitted to the
      // first area.
      out.position.reset();
    }
  }
  // The minimum is applied last, so it wins over a work area that is smaller.
  out.size.width = std::max<std::uint32_t>(std::min(out.size.width, home->width),
                                           identity::kMinWindowWidth);
  out.size.height = std::max<std::uint32_t>(std::min(out.size.height, home->height),
                                            identity::kMinWindowHeight);
  return out;
}

WindowStateSaver::WindowStateSaver(std::filesystem::path file) : file_(std::move(file)) {
  if (auto text = read_file(file_, kStoreFileLimit)) {
    // Keeps the raw text even when it does not parse, so a damaged file differs from the formatted
    // state and is overwritten at the next captured change.
    on_disk_ = text.value();
    loaded_ = parse_window_state(text.value()).value_or(SavedWindowState{});
  }
  current_ = loaded_;
}

// The caller must hold mutex_. on_disk_ changes only after a successful write, so after a failed
// one the next change still differs and is tried again.
void WindowStateSaver::write_locked() {
  std::string bytes = format_window_state(current_);
  pending_ = false;
  if (on_disk_ == bytes) return;
  if (write_file_atomic(file_, bytes)) on_disk_ = std::move(bytes);
}

void WindowStateSaver::on_window_changed(Window& window, Dispatcher& dispatcher) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!capture_window_state(window, current_)) return;
  // Also covers a window moved and then put back: the file is right again, so the waiting write is
  // dropped.
  if (on_disk_ == format_window_state(current_)) {
    pending_ = false;
    return;
  }
  if (cooling_) {
    pending_ = true;
    return;
  }
  write_locked();
  cooling_ = true;
  // Ends the interval: the burst's last state, if it differs, is written and
  // a new interval starts; otherwise the next change writes at once.
  struct Tick {
    // The tick holds the saver weakly, so it does nothing once the saver is gone. The dispatcher
    // is a plain pointer and must outlive the tick.
    std::weak_ptr<WindowStateSaver*> saver;
    Dispatcher* dispatcher;
    void operator()() const {
      const auto alive = saver.lock();
      if (!alive) return;
      WindowStateSaver& s = **alive;
      std::lock_guard<std::mutex> hold(s.mutex_);
      if (!s.pending_) {
        s.cooling_ = false;
        return;
      }
      // This clears pending_, so the next tick sees only newer changes. Three quick changes give
      // one write at once, one at the first tick with the last state, and a second tick that ends
      // the interval.
      s.write_locked();
      dispatcher->post_after(kWindowSaveInterval, *this);
    }
  };
  dispatcher.post_after(kWindowSaveInterval, Tick{self_, &dispatcher});
}

void WindowStateSaver::save_now(Window& window) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The final save compares with the file as it is now, not as last
  // written: one removed or changed meanwhile gets the state again.
  auto text = read_file(file_, kStoreFileLimit);
  on_disk_ = text ? std::optional<std::string>(std::move(text.value())) : std::nullopt;
  // A minimised or fullscreen window gives no new capture, but a change still waiting for its tick
  // is written.
  if (capture_window_state(window, current_) || pending_) write_locked();
}

void WindowStateSaver::write_pending() {
  // Gives up instead of waiting when the mutex is held. pending_ is read only once the lock is
  // owned, so the order of the two tests matters.
  std::unique_lock<std::mutex> hold(mutex_, std::try_to_lock);
  if (!hold.owns_lock() || !pending_) return;
  write_locked();
}

}  // namespace tkw

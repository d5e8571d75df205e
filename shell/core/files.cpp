// The portable half of the file facility; the system half is in
// shell/platform/<os>/files_<os>.cpp.
#include "files.h"

#include <random>
#include <system_error>

#include "text.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(8, 'x');
  for (char& c : out) c = kChars[rng() % (sizeof kChars - 1)];
  return out;
}

bool is_random8(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_pid(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Where a write to `target` lands: `target` itself, or, when it is a
// symbolic link (dotfile managers keep the stores that way), the file its
// chain of links ends at, so that the link stays a link. A link's relative
// target is taken from the link's own folder.
Result<fs::path> write_destination(const fs::path& target) {
  fs::path at = target;
  // The kernel's own limit on links in a row.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (fs::symlink_status(at, ec).type() != fs::file_type::symlink) return at;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  const auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return fail(loop.message() + " (os error " + std::to_string(loop.value()) + ")");
}

Status replace_with_temporary(const fs::path& target,
                              const std::function<Status(OutputFile&)>& fill) {
  const std::string name = path_to_utf8(target.filename());
  // A name clash with a live writer's temporary is all but impossible; a few
  // tries cover it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path tmp =
        target.parent_path() / temporary_name(name, random_suffix(), current_process_id());
    std::error_code ec;
    if (fs::symlink_status(tmp, ec).type() != fs::file_type::not_found) continue;
    return replace_file(target, tmp, fill);
  }
  return fail("Cannot name a temporary file beside " + path_to_utf8(target) + ".");
}

// Removes the temporaries of `target` that no live writer owns.
void sweep_abandoned_temporaries(const fs::path& target) {
  const std::string name = path_to_utf8(target.filename());
  const std::uint32_t own = current_process_id();
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto parsed = parse_temporary_name(path_to_utf8(it->path().filename()), name);
    if (!parsed) continue;
    std::error_code time_ec;
    const auto changed = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    if (is_abandoned_temporary(*parsed, now - changed, own, process_is_running)) {
      (void)remove_file(it->path());
    }
  }
}

}  // namespace

std::string too_large_text(std::uint64_t limit) {
  if (limit % (std::uint64_t{1} << 20) == 0) {
    return "File too large: more than " + std::to_string(limit >> 20) + " MiB.";
  }
  return "File too large: more than " + std::to_string(limit) + " bytes.";
}

std::string temporary_name(std::string_view target_name, std::string_view random8,
                           std::uint32_t pid) {
  std::string out(1, '.');
  out.append(target_name).append(1, '.').append(random8).append(1, '.');
  out.append(std::to_string(pid)).append(".tmp");
  return out;
}

std::optional<TemporaryName> parse_temporary_name(std::string_view file_name,
                                                  std::string_view target_name) {
  std::string prefix(1, '.');
  prefix.append(target_name).append(1, '.');
  if (!file_name.starts_with(prefix) || !file_name.ends_with(".tmp")) return std::nullopt;
  std::string_view middle = file_name.substr(prefix.size());
  middle.remove_suffix(4);
  if (is_random8(middle)) return TemporaryName{};
  if (middle.size() < 10 || middle[8] != '.' || !is_random8(middle.substr(0, 8))) {
    return std::nullopt;
  }
  const auto pid = parse_pid(middle.substr(9));
  if (!pid) return std::nullopt;
  return TemporaryName{pid};
}

bool is_abandoned_temporary(const TemporaryName& name, std::chrono::nanoseconds unchanged_for,
                            std::uint32_t own_pid,
                            const std::function<bool(std::uint32_t)>& is_running) {
  if (unchanged_for >= kAbandonedTemporaryAge) return true;
  // Our own pid: another thread of this process may be writing it.
  return name.pid && *name.pid != own_pid && !is_running(*name.pid);
}

Result<std::string> read_file(const fs::path& file, std::uint64_t max_size) {
  auto in = open_input_file(file, max_size);
  if (!in) return fail(in.error());
  std::string out;
  out.reserve(static_cast<std::size_t>(in.value()->size()));
  char buffer[16384];
  for (;;) {
    auto n = in.value()->read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (n.value() == 0) return out;
    out.append(buffer, n.value());
    // The file grew after it was opened.
    if (out.size() > max_size) return fail(too_large_text(max_size));
  }
}

namespace {

// The link's target replaced in its own folder; a failure there names it,
// since the user knows the store by the link's name.
Status replace_through_links(const fs::path& target,
                             const std::function<Status(OutputFile&)>& fill) {
  auto destination = write_destination(target);
  if (destination && destination.value() == target) {
    Status s = replace_with_temporary(target, fill);
    if (s) sweep_abandoned_temporaries(target);
    return s;
  }
  const auto named = [&](const std::string& error) {
    return "Cannot write " + path_to_utf8(destination ? destination.value() : target) +
           ", where the link " + path_to_utf8(target) + " points: " + error;
  };
  if (!destination) return fail(named(destination.error()));
  Status s = replace_with_temporary(destination.value(), fill);
  if (!s) return fail(named(s.error()));
  sweep_abandoned_temporaries(destination.value());
  return s;
}

}  // namespace

void remove_abandoned_temporaries(const fs::path& target) { sweep_abandoned_temporaries(target); }

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  return replace_through_links(
      target, [&](OutputFile& out) { return out.write(bytes.data(), bytes.size()); });
}

Status copy_file_atomic(const fs::path& source, const fs::path& target, std::uint64_t max_size) {
  auto in = open_input_file(source, max_size);
  if (!in) return fail(in.error());
  return replace_through_links(target, [&](OutputFile& out) -> Status {
    std::string buffer(std::size_t{1} << 16, '\0');
    std::uint64_t total = 0;
    for (;;) {
      auto n = in.value()->read(buffer.data(), buffer.size());
      if (!n) return fail(n.error());
      if (n.value() == 0) return {};
      total += n.value();
      if (total > max_size) return fail(too_large_text(max_size));
      if (Status w = out.write(buffer.data(), n.value()); !w) return w;
    }
  });
}

}  // namespace tkw

#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace tkw {
namespace {

// Closes on scope exit; close errors after a successful fdatasync are moot.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Error os_error() { return fail(os_error_text(errno)); }

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(8, 'x');
  for (char& c : out) c = kChars[rng() % (sizeof kChars - 1)];
  return out;
}

// Creates "<dir>/.<name>.<random>.tmp" exclusively, mode 0666 minus umask.
Result<std::filesystem::path> create_temp_beside(const std::filesystem::path& target, int& fd) {
  const std::filesystem::path dir = target.parent_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path tmp =
        dir / ("." + target.filename().string() + "." + random_suffix() + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return tmp;
    if (errno != EEXIST) return os_error();
  }
  return os_error();
}

// A process killed between creating its temporary file and renaming it leaves
// the file behind; the next successful replace of the same target removes
// such leftovers. (A second instance writing the same file at that moment
// loses its write, never the target's content.)
void remove_leftover_temps(const std::filesystem::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 12 && name.starts_with(prefix) && name.ends_with(".tmp")) {
      ::unlink(it->path().c_str());
    }
  }
}

// Fills the temporary file through `fill`, then syncs and renames it.
template <class Fill>
Status replace_atomically(const std::filesystem::path& target, Fill fill) {
  int raw_fd = -1;
  auto tmp = create_temp_beside(target, raw_fd);
  if (!tmp) return fail(tmp.error());
  Fd fd(raw_fd);
  const auto discard = [&](Error error) -> Status {
    fd.reset();
    ::unlink(tmp.value().c_str());
    return error;
  };
  if (Status s = fill(fd.get()); !s) return discard(fail(s.error()));
  while (::fdatasync(fd.get()) != 0) {
    if (errno != EINTR) return discard(os_error());
  }
  if (::close(fd.release()) != 0) return discard(os_error());
  if (::rename(tmp.value().c_str(), target.c_str()) != 0) return discard(os_error());
  remove_leftover_temps(target);
  // Make the rename itself durable; a failure here loses nothing that was
  // there before, so it is not reported.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<std::string> read_file(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error();
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return replace_atomically(target,
                            [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return os_error();
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  return replace_atomically(target, [&](int out) -> Status {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      if (n == 0) return {};
      if (Status s = write_all(out, buffer, static_cast<std::size_t>(n)); !s) return s;
    }
  });
}

Status remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return os_error();
  return {};
}

}  // namespace tkw

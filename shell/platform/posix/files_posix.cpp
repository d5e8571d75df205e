// The system half of the file facility on Linux and other POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "files.h"

namespace tkw {
namespace {

// Closes on scope exit; close errors after a successful fdatasync are moot.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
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

class PosixInput final : public InputFile {
 public:
  PosixInput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return os_error();
    }
  }

 private:
  Fd fd_;
  std::uint64_t size_;
};

class PosixOutput final : public OutputFile {
 public:
  explicit PosixOutput(int fd) : fd_(fd) {}
  Status write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<std::unique_ptr<InputFile>> open_input_file(const std::filesystem::path& file,
                                                   std::uint64_t max_size) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  // O_NOCTTY: a terminal named here never becomes ours.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return os_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error();
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFileText);
  if (static_cast<std::uint64_t>(st.st_size) > max_size) return fail(too_large_text(max_size));
  // Regular files never block; reads go back to blocking mode (no EAGAIN).
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error();
  return std::unique_ptr<InputFile>(
      new PosixInput(fd.release(), static_cast<std::uint64_t>(st.st_size)));
}

Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                    const std::function<Status(OutputFile&)>& fill) {
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return os_error();
  const auto discard = [&](Error error) -> Status {
    fd.reset();
    ::unlink(temporary.c_str());
    return error;
  };
  // The replaced file's permission bits stay (a user's chmod 600 survives).
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return discard(os_error());
  }
  PosixOutput out(fd.get());
  if (Status s = fill(out); !s) return discard(fail(s.error()));
  while (::fdatasync(fd.get()) != 0) {
    if (errno != EINTR) return discard(os_error());
  }
  if (::close(fd.release()) != 0) return discard(os_error());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return discard(os_error());
  // Make the rename itself durable; a failure here loses nothing that was
  // there before, so it is not reported.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Status remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return os_error();
  return {};
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_running(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tkw

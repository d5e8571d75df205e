/*
 * Passes a termination signal from its handler through a pipe to one watcher thread, where
 * ordinary code may lock and call back. The watcher acts on the first signal only. Set-up goes
 * pipe, watcher, handlers; tear-down takes the handlers off first, then the watcher, then the
 * pipe.
 */
#include "termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace tkw::posix {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kStopWatching = 0;

int write_end = -1;  // read by the handler; set before the handlers exist

void on_signal(int signo) {
  // The interrupted code may be about to read errno, which write() can change.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // Non-blocking: a full pipe already holds a request.
  (void)!::write(write_end, &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> request, std::function<void()> force)
    : request_(std::move(request)), force_(std::move(force)) {
  // Without a pipe no handler is installed, and the signals keep their earlier effect.
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
  write_end = pipe_[1];
  watcher_ = std::thread([this] { watch(); });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals) ::sigaction(signo, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!watcher_.joinable()) return;
  for (int signo : kSignals) ::signal(signo, SIG_DFL);
  // Frees a watcher inside its grace wait; the stop byte frees one still blocked in read().
  loop_ended();
  const unsigned char stop = kStopWatching;
  (void)!::write(pipe_[1], &stop, 1);
  watcher_.join();
  write_end = -1;
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void TerminationSignals::loop_ended() {
  std::lock_guard<std::mutex> hold(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void TerminationSignals::watch() {
  unsigned char signo = 0;
  for (;;) {
    const ssize_t n = ::read(pipe_[0], &signo, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || signo == kStopWatching) return;
    break;
  }
  request_();
  std::unique_lock<std::mutex> hold(mutex_);
  if (changed_.wait_for(hold, kForcedExitGrace, [this] { return ended_; })) return;
  // From here loop_ended() no longer stops the exit; SIGTERM (15) ends with status 143.
  hold.unlock();
  force_();
  ::_exit(128 + signo);
}

}  // namespace tkw::posix

// Termination signals (SIGTERM, SIGINT, SIGHUP) that end the program whatever
// its UI thread is doing. A handler only writes the signal number to a pipe;
// a watcher thread reads it, asks the event loop to end (`request`) and, when
// the loop has not ended within kForcedExitGrace, runs `force` (saves that
// need no UI thread) and ends the process with 128 + the signal number.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tkw::posix {

class TerminationSignals {
 public:
  // `request` and `force` run on the watcher thread.
  TerminationSignals(std::function<void()> request, std::function<void()> force);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The event loop has ended: no forced exit from now on. Any thread.
  void loop_ended();

 private:
  void watch();

  std::function<void()> request_;
  std::function<void()> force_;
  int pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;  // guarded by mutex_
  std::thread watcher_;
};

}  // namespace tkw::posix

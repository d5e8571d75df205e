// Threads for slow work that must not stall the UI thread (copying a
// picture). Each job runs on a thread of its own and hands its result back
// through the dispatcher. The destructor waits for running jobs, so nothing a
// job uses is destroyed under it; jobs are bounded (a copy has a size limit).
// run() from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tkw {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    std::vector<Job> running;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      running.swap(jobs_);
    }
    for (Job& job : running) job.thread.join();
  }

  void run(std::function<void()> fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Finished threads are joined here rather than detached: a detached
    // thread could outlive what it uses.
    std::erase_if(jobs_, [](Job& job) {
      if (!job.done->load()) return false;
      job.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    jobs_.push_back(Job{std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Job> jobs_;
};

}  // namespace tkw

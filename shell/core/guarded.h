// A value behind a mutex that breaks for good when a holder leaves by an
// exception: the value may then be half-updated, so every later lock fails
// instead of handing it out. Any thread.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "result.h"

namespace tkw {

inline constexpr char kPoisonedLockText[] = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Guarded(T value = T{}) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Result<Lock> lock() {
    Lock held(*this);
    if (broken_) return fail(kPoisonedLockText);
    return Result<Lock>(std::move(held));
  }

  bool broken() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return broken_;
  }

 private:
  mutable std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
  T value_;
};

}  // namespace tkw

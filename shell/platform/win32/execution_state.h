// Keeps the display on through the system's execution-state request
// (SetThreadExecutionState with ES_CONTINUOUS | ES_DISPLAY_REQUIRED), let go
// with ES_CONTINUOUS alone. The request belongs to the thread that makes it,
// so every call must come from the thread that built the inhibitor (the UI
// thread); one from elsewhere is refused rather than set on the wrong thread.
#pragma once

#include <windows.h>

#include <string>

#include "platform.h"

namespace tkw::win32 {

class ExecutionStateInhibitor final : public ScreenInhibitor {
 public:
  // The system call, replaceable in tests; it answers the previous state, or
  // 0 when the request failed.
  using SetState = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);

  explicit ExecutionStateInhibitor(SetState set_state = &SetThreadExecutionState);
  // Lets go of a held request: the thread may live on after the program's
  // objects are gone.
  ~ExecutionStateInhibitor() override;
  ExecutionStateInhibitor(const ExecutionStateInhibitor&) = delete;
  ExecutionStateInhibitor& operator=(const ExecutionStateInhibitor&) = delete;

  Status inhibit(const std::string& reason) override;
  void release() override;

  bool holding() const { return held_; }

 private:
  SetState set_state_;
  DWORD thread_;
  bool held_ = false;
};

}  // namespace tkw::win32

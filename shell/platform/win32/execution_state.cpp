#include "execution_state.h"

namespace tkw::win32 {

ExecutionStateInhibitor::ExecutionStateInhibitor(SetState set_state)
    : set_state_(set_state), thread_(GetCurrentThreadId()) {}

ExecutionStateInhibitor::~ExecutionStateInhibitor() { release(); }

// The reason has nowhere to go: SetThreadExecutionState carries none.
Status ExecutionStateInhibitor::inhibit(const std::string&) {
  if (GetCurrentThreadId() != thread_) {
    return fail("The screen can only be kept awake from the thread that asked first.");
  }
  if (held_) return {};
  if (set_state_(ES_CONTINUOUS | ES_DISPLAY_REQUIRED) == 0) {
    return fail("The system refused to keep the display on.");
  }
  held_ = true;
  return {};
}

void ExecutionStateInhibitor::release() {
  // From another thread a release would clear that thread's state, not the
  // one held here.
  if (!held_ || GetCurrentThreadId() != thread_) return;
  held_ = false;
  (void)set_state_(ES_CONTINUOUS);
}

}  // namespace tkw::win32

// UI-thread dispatch and the end of the event loop, on a Win32 message loop.
// Construct on the UI thread: the thread that constructs it is the UI thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>

#include "platform.h"

namespace tkw::win32 {

class Win32Dispatcher final : public Dispatcher {
 public:
  Win32Dispatcher();
  ~Win32Dispatcher() override;
  Win32Dispatcher(const Win32Dispatcher&) = delete;
  Win32Dispatcher& operator=(const Win32Dispatcher&) = delete;

  // UI thread, before the loop runs. Receives on_exit_requested.
  void set_exit_handler(WindowEventHandler* handler) { exit_handler_ = handler; }

  // Any thread.
  void post(std::function<void()> fn) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  // Any thread; on the UI thread it acts at once. Only the first request
  // counts: it reaches the handler once and fixes the exit code.
  void request_exit(int code) override;

  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }

  // UI thread: runs the message loop until an exit request and returns its
  // code. Returns at once when the exit was requested before the loop ran.
  int run();

 private:
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void exit_now(int code);

  DWORD ui_thread_;
  HWND hwnd_ = nullptr;  // message-only window that receives posted work
  WindowEventHandler* exit_handler_ = nullptr;
  bool exiting_ = false;
  bool running_ = false;
  int exit_code_ = 0;
  UINT_PTR next_timer_ = 1;
  std::map<UINT_PTR, std::function<void()>> timers_;  // UI thread only
};

}  // namespace tkw::win32

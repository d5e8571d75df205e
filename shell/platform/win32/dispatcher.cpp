/*
 * Runs work from any thread on the UI thread by posting it to a message-only window, and ends the
 * message loop on request. A task travels as a heap pointer inside its message; a delayed one is
 * posted first, then kept in a map until its timer fires. Exit requests meet in one function that
 * acts once, whether or not the loop is running.
 */
#include "dispatcher.h"

#include <memory>
#include <utility>

namespace tkw::win32 {

namespace {

constexpr wchar_t kClassName[] = L"TockwellDispatcher";
constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT kExit = WM_APP + 2;

using Task = std::function<void()>;

}  // namespace

Win32Dispatcher::Win32Dispatcher() : ui_thread_(GetCurrentThreadId()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          wc.hInstance, nullptr);
  // Messages sent during creation arrive before this is set, so window_proc must cope with a null
  // pointer.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Dispatcher::~Win32Dispatcher() {
  // Work still queued is dropped, but its memory is not.
  MSG msg;
  while (PeekMessageW(&msg, hwnd_, kRunTask, kRunTask, PM_REMOVE)) {
    delete reinterpret_cast<Task*>(msg.lParam);
  }
  for (const auto& timer : timers_) KillTimer(hwnd_, timer.first);
  DestroyWindow(hwnd_);
}

void Win32Dispatcher::post(std::function<void()> fn) {
  auto task = std::make_unique<Task>(std::move(fn));
  // Once posted, the message owns the task; if posting fails, the unique_ptr frees it and the work
  // never runs.
  if (PostMessageW(hwnd_, kRunTask, 0, reinterpret_cast<LPARAM>(task.get()))) task.release();
}

void Win32Dispatcher::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  const UINT ms = delay.count() < 0 ? 0 : static_cast<UINT>(delay.count());
  // Timers belong to the thread that sets them: set it on the UI thread.
  post([this, ms, fn = std::move(fn)]() mutable {
    const UINT_PTR id = next_timer_++;
    timers_.emplace(id, std::move(fn));
    if (SetTimer(hwnd_, id, ms, nullptr) == 0) timers_.erase(id);
  });
}

void Win32Dispatcher::request_exit(int code) {
  if (on_ui_thread()) {
    exit_now(code);
  } else {
    PostMessageW(hwnd_, kExit, static_cast<WPARAM>(code), 0);
  }
}

void Win32Dispatcher::exit_now(int code) {
  if (exiting_) return;
  // Set before the handler is called, so a request_exit() made from inside it returns at once.
  exiting_ = true;
  exit_code_ = code;
  if (exit_handler_ != nullptr) exit_handler_->on_exit_requested();
  // Before the loop runs no WM_QUIT is needed: run() sees exiting_ and returns the code.
  if (running_) PostQuitMessage(code);
}

int Win32Dispatcher::run() {
  if (exiting_) return exit_code_;
  running_ = true;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Cleared first, so that exit_now() below tells the handler without posting another WM_QUIT.
  running_ = false;
  // A WM_QUIT from elsewhere (PostQuitMessage by a window) is an exit too.
  if (!exiting_) exit_now(static_cast<int>(msg.wParam));
  return exit_code_;
}

LRESULT CALLBACK Win32Dispatcher::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32Dispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case kRunTask: {
      std::unique_ptr<Task> task(reinterpret_cast<Task*>(lp));
      (*task)();
      return 0;
    }
    case kExit:
      if (self != nullptr) self->exit_now(static_cast<int>(wp));
      return 0;
    case WM_TIMER:
      if (self != nullptr) {
        // Win32 timers repeat; killing this one before its task runs keeps it to a single shot,
        // even if the task pumps messages.
        KillTimer(hwnd, wp);
        auto it = self->timers_.find(wp);
        if (it != self->timers_.end()) {
          Task task = std::move(it->second);
          self->timers_.erase(it);
          task();
        }
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace tkw::win32

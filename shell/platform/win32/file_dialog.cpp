#include "file_dialog.h"

#include <windows.h>
#include <shobjidl.h>

#include <mutex>
#include <utility>

#include "text_win32.h"

namespace tkw::win32 {

using Answer = Result<std::optional<std::filesystem::path>>;
using Done = std::function<void(Answer)>;

struct ShellFileDialog::Shared {
  std::mutex mutex;
  // False once the facility is gone: from then on nothing is posted.
  bool alive = true;
  // A dialog's thread has started and not yet handed its answer over.
  bool open = false;
  // The last dialog's thread, until the next one starts or the facility goes.
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  // The caller's callback for the open dialog. Kept here rather than on the
  // dialog's thread, so that when the facility goes it is released on the
  // UI thread and never later.
  Done done;
};

namespace {

// How long the facility waits, when it goes, for an open dialog to close.
constexpr DWORD kCloseWaitMs = 5000;
// How often a dialog that is being closed is told again (a dialog that was
// still being created, or a message box over it, can miss the first time).
constexpr DWORD kCancelEveryMs = 100;
constexpr wchar_t kDialogClass[] = L"#32770";

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
};

Answer run_dialog(HWND owner, const std::string& title, const std::vector<FileFilter>& filters) {
  Released<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog.p));
  if (FAILED(hr)) return fail(hresult_text(hr));

  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const auto& filter : filters) {
    names.push_back(widen(filter.name));
    patterns.push_back(filter_pattern(filter.extensions));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) dialog.p->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  dialog.p->SetTitle(widen(title).c_str());
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  dialog.p->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);

  // Owned by `owner` (on the UI thread) and modal to it: the owner is
  // disabled until the dialog closes.
  hr = dialog.p->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::filesystem::path>();
  if (FAILED(hr)) return fail(hresult_text(hr));

  Released<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  if (FAILED(hr)) return fail(hresult_text(hr));
  wchar_t* path = nullptr;
  hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr) || path == nullptr) return fail(hresult_text(hr));
  std::filesystem::path chosen(path);
  CoTaskMemFree(path);
  return std::optional<std::filesystem::path>(std::move(chosen));
}

struct Job {
  std::shared_ptr<ShellFileDialog::Shared> shared;
  Dispatcher* dispatcher;
  HWND owner;
  std::string title;
  std::vector<FileFilter> filters;
};

DWORD WINAPI dialog_thread(void* data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  bool wanted = false;
  {
    std::lock_guard<std::mutex> hold(job->shared->mutex);
    wanted = job->shared->alive;
  }
  Answer answer = std::optional<std::filesystem::path>();
  if (wanted) {
    // The dialog is an STA object: this thread gets its own apartment.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    answer = SUCCEEDED(init) ? run_dialog(job->owner, job->title, job->filters)
                             : Answer(fail(hresult_text(init)));
    if (SUCCEEDED(init)) CoUninitialize();
  }
  // Checked and posted under the lock: the facility cannot go in between,
  // and it goes before the dispatcher does.
  std::lock_guard<std::mutex> hold(job->shared->mutex);
  job->shared->open = false;
  if (job->shared->alive) {
    job->dispatcher->post([done = std::move(job->shared->done),
                           answer = std::move(answer)]() mutable { done(std::move(answer)); });
  }
  return 0;
}

// The dialog windows of the dialog's thread: the file dialog, or a message
// box it shows over itself.
bool is_dialog(HWND hwnd) {
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  return std::wstring(cls) == kDialogClass;
}

BOOL CALLBACK cancel_dialog(HWND hwnd, LPARAM) {
  if (is_dialog(hwnd)) PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

// The one the user can answer: a message box over the dialog leaves the
// dialog itself disabled.
BOOL CALLBACK find_answerable(HWND hwnd, LPARAM data) {
  if (!is_dialog(hwnd) || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return TRUE;
  *reinterpret_cast<HWND*>(data) = hwnd;
  return FALSE;
}

// Waits up to `ms` for `thread` to end, calling `every` at once and then
// every kCancelEveryMs. Messages sent to this thread are served
// meanwhile (closing a dialog enables its owner again, which sends to the
// owner's thread: this one); nothing posted to this thread runs.
template <class Every>
void wait_for_thread(HANDLE thread, DWORD ms, Every every) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  ULONGLONG next = 0;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    if (now >= next) {
      every();
      next = now + kCancelEveryMs;
    }
    const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, static_cast<DWORD>(next - now),
                                                 QS_SENDMESSAGE);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_FAILED) return;
    if (wait == WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
}

}  // namespace

ShellFileDialog::ShellFileDialog(Dispatcher& dispatcher, HWND owner)
    : dispatcher_(dispatcher), owner_(owner), shared_(std::make_shared<Shared>()) {}

ShellFileDialog::~ShellFileDialog() {
  Done dropped;
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->alive = false;
    dropped = std::move(shared_->done);
    thread = std::exchange(shared_->thread, nullptr);
    thread_id = shared_->thread_id;
  }
  if (thread == nullptr) return;
  // Closed as if cancelled: the dialog, and a message box over it.
  wait_for_thread(thread, kCloseWaitMs,
                  [thread_id] { EnumThreadWindows(thread_id, cancel_dialog, 0); });
  // A dialog that did not close in time keeps its thread; it holds its own
  // reference to what it shares with this object and posts nothing.
  CloseHandle(thread);
}

std::wstring filter_pattern(const std::vector<std::string>& extensions) {
  std::wstring pattern;
  for (const auto& ext : extensions) {
    if (!pattern.empty()) pattern += L';';
    pattern += L"*." + widen(ext);
  }
  return pattern;
}

void ShellFileDialog::open_file(const std::string& title, const std::vector<FileFilter>& filters,
                                Done done) {
  std::unique_lock<std::mutex> hold(shared_->mutex);
  if (shared_->open) {
    // Never two dialogs: the open one comes to the front, where the user
    // may not have seen it, and this call is answered at once. Queuing it
    // instead would open a second dialog nobody asked for once the first
    // is answered.
    const DWORD thread_id = shared_->thread_id;
    hold.unlock();
    HWND dialog = nullptr;
    EnumThreadWindows(thread_id, find_answerable, reinterpret_cast<LPARAM>(&dialog));
    if (dialog != nullptr) SetForegroundWindow(dialog);
    dispatcher_.post([done = std::move(done)]() mutable { done(fail(kDialogAlreadyOpenText)); });
    return;
  }
  // The last dialog's thread has handed its answer over; all it has left to
  // do is release its own copy of the request and end.
  if (shared_->thread != nullptr) CloseHandle(std::exchange(shared_->thread, nullptr));
  auto job = std::make_unique<Job>(Job{shared_, &dispatcher_, owner_, title, filters});
  DWORD thread_id = 0;
  HANDLE thread = CreateThread(nullptr, 0, dialog_thread, job.get(), 0, &thread_id);
  if (thread == nullptr) {
    const std::string error = win32_error_text(GetLastError());
    hold.unlock();
    dispatcher_.post([done = std::move(done), error]() mutable { done(fail(error)); });
    return;
  }
  job.release();  // the thread's now
  shared_->thread = thread;
  shared_->thread_id = thread_id;
  shared_->open = true;
  shared_->done = std::move(done);
}

}  // namespace tkw::win32

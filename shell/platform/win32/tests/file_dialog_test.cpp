// The open-file dialog on its own thread: the UI thread keeps running while
// it is open, the answer (a file, or nothing on cancel) comes back on the UI
// thread, the dialog belongs to the owner window, there is never more than
// one, and the facility can go while one is open.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "dispatcher.h"
#include "file_dialog.h"
#include "text_win32.h"

namespace fs = std::filesystem;

namespace {

using Answer = tkw::Result<std::optional<fs::path>>;
using tkw::win32::ShellFileDialog;
using tkw::win32::Win32Dispatcher;

constexpr char kTitleUtf8[] = "Choose a background image";
constexpr wchar_t kTitle[] = L"Choose a background image";
const std::vector<tkw::FileFilter> kFilters{
    {"Images", {"png", "jpg", "jpeg", "webp", "bmp", "gif"}}};

BOOL CALLBACK collect_dialog(HWND hwnd, LPARAM data) {
  wchar_t cls[16] = {};
  wchar_t title[64] = {};
  GetClassNameW(hwnd, cls, 16);
  GetWindowTextW(hwnd, title, 64);
  if (std::wstring(cls) == L"#32770" && std::wstring(title) == kTitle && IsWindowVisible(hwnd)) {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
  }
  return TRUE;
}

// Every shown file dialog of this process's tests, whichever thread has it.
std::vector<HWND> shown_dialogs() {
  std::vector<HWND> found;
  EnumWindows(collect_dialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND wait_for_dialog() {
  for (int i = 0; i < 600; ++i) {
    const auto dialogs = shown_dialogs();
    if (!dialogs.empty()) return dialogs.front();
    Sleep(50);
  }
  return nullptr;
}

// So that a failing test leaves no dialog behind for the next one.
void cancel_all_dialogs() {
  for (HWND dialog : shown_dialogs()) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

// Finds the dialog's file-name box: the first edit control, at any depth.
BOOL CALLBACK find_edit(HWND child, LPARAM data) {
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  if (std::wstring(cls) == L"Edit") {
    *reinterpret_cast<HWND*>(data) = child;
    return FALSE;
  }
  return TRUE;
}

// A plain top-level window on the UI thread, standing in for the main window.
class OwnerWindow {
 public:
  OwnerWindow() {
    hwnd_ = CreateWindowExW(0, L"STATIC", L"Tockwell dialog owner", WS_OVERLAPPEDWINDOW, 100, 100,
                            400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(hwnd_, SW_SHOW);
  }
  ~OwnerWindow() { DestroyWindow(hwnd_); }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// Serves messages on this thread for `ms` (what a running loop would do).
void pump_for(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

struct DialogRun {
  std::optional<Answer> answer;
  bool answered_on_ui = false;
  int ticks_while_open = 0;
};

// Opens the dialog, lets `act` answer it from another thread, and runs the
// loop until the answer arrives.
template <class Act>
DialogRun open_and(Act act) {
  Win32Dispatcher dispatcher;
  OwnerWindow owner;
  ShellFileDialog dialog(dispatcher, owner.hwnd());
  DialogRun run;
  const DWORD ui = GetCurrentThreadId();
  dialog.open_file(kTitleUtf8, kFilters, [&](Answer answer) {
    run.answer = std::move(answer);
    run.answered_on_ui = GetCurrentThreadId() == ui;
    dispatcher.request_exit(0);
  });
  // The UI thread is not blocked: this keeps ticking while the dialog is open.
  std::function<void()> tick = [&] {
    ++run.ticks_while_open;
    dispatcher.post_after(std::chrono::milliseconds(50), tick);
  };
  dispatcher.post(tick);
  std::thread actor(act);
  dispatcher.run();
  actor.join();
  return run;
}

TEST(FileDialog, CancelAnswersNothing) {
  const DialogRun run = open_and([] {
    HWND dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  ASSERT_TRUE(run.answer.has_value());
  ASSERT_TRUE(run.answer->ok()) << run.answer->error();
  EXPECT_FALSE(run.answer->value().has_value());
  EXPECT_TRUE(run.answered_on_ui);
  EXPECT_GT(run.ticks_while_open, 0);
}

TEST(FileDialog, TheChosenFileComesBackAsAPath) {
  const fs::path folder = fs::temp_directory_path() / "tockwell dialog \xc3\xa9";
  fs::create_directories(folder);
  const fs::path picture = folder / "Sunset.JPG";
  std::ofstream(picture) << "not really a picture";
  const DialogRun run = open_and([&] {
    HWND dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    HWND edit = nullptr;
    EnumChildWindows(dialog, find_edit, reinterpret_cast<LPARAM>(&edit));
    ASSERT_NE(edit, nullptr);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(picture.wstring().c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ASSERT_TRUE(run.answer.has_value());
  ASSERT_TRUE(run.answer->ok()) << run.answer->error();
  ASSERT_TRUE(run.answer->value().has_value());
  EXPECT_TRUE(fs::equivalent(*run.answer->value(), picture)) << run.answer->value()->string();
  EXPECT_TRUE(run.answered_on_ui);
  fs::remove_all(folder);
}

// The dialog is owned by the window and modal to it; a second request while
// it is open is refused at once and brings the open one to the front, and
// the first goes on to its own answer.
TEST(FileDialog, BelongsToItsOwnerAndIsNeverOpenTwice) {
  Win32Dispatcher dispatcher;
  OwnerWindow owner;
  OwnerWindow elsewhere;  // another window that takes the foreground meanwhile
  ShellFileDialog dialog(dispatcher, owner.hwnd());

  std::optional<Answer> first;
  std::optional<Answer> second;
  std::atomic<bool> second_answered{false};
  dialog.open_file(kTitleUtf8, kFilters, [&](Answer answer) {
    first = std::move(answer);
    dispatcher.request_exit(0);
  });

  struct Seen {
    HWND dialog = nullptr;
    HWND owner_of_dialog = nullptr;
    bool owner_enabled_while_open = true;
    bool elsewhere_in_front = false;
    bool second_answered_in_time = false;
    std::size_t most_dialogs = 0;
    bool first_still_shown = false;
    HWND in_front_after_second = nullptr;
  } seen;
  std::thread actor([&] {
    seen.dialog = wait_for_dialog();
    if (seen.dialog != nullptr) {
      seen.owner_of_dialog = GetWindow(seen.dialog, GW_OWNER);
      seen.owner_enabled_while_open = IsWindowEnabled(owner.hwnd()) != FALSE;
      dispatcher.post([&] {
        SetForegroundWindow(elsewhere.hwnd());
        seen.elsewhere_in_front = GetForegroundWindow() == elsewhere.hwnd();
        dialog.open_file(kTitleUtf8, kFilters, [&](Answer answer) {
          second = std::move(answer);
          second_answered = true;
        });
      });
      for (int i = 0; i < 100 && !second_answered; ++i) Sleep(20);
      seen.second_answered_in_time = second_answered;
      // Time for a second dialog to show, if one had been opened.
      for (int i = 0; i < 60; ++i) {
        seen.most_dialogs = std::max(seen.most_dialogs, shown_dialogs().size());
        Sleep(50);
      }
      seen.first_still_shown = IsWindowVisible(seen.dialog) != FALSE;
      seen.in_front_after_second = GetForegroundWindow();
    }
    cancel_all_dialogs();
  });
  dispatcher.run();
  actor.join();
  cancel_all_dialogs();

  ASSERT_NE(seen.dialog, nullptr);
  EXPECT_EQ(seen.owner_of_dialog, owner.hwnd());
  EXPECT_FALSE(seen.owner_enabled_while_open);
  EXPECT_TRUE(seen.second_answered_in_time);
  EXPECT_EQ(seen.most_dialogs, 1u);
  EXPECT_TRUE(seen.first_still_shown);
  EXPECT_TRUE(seen.elsewhere_in_front);
  EXPECT_EQ(seen.in_front_after_second, seen.dialog);
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), tkw::win32::kDialogAlreadyOpenText);
  // The first request is answered by its own dialog, and the owner is
  // usable again.
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->ok()) << first->error();
  EXPECT_FALSE(first->value().has_value());
  EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));
}

// The facility goes (as at exit, before the window and the dispatcher) while
// its dialog is open, or just after it was asked for one: the dialog closes
// before the facility is gone, no answer is posted, the owner is enabled
// again, and the process carries on and can show a dialog again.
TEST(FileDialog, GoingAwayWhileOpenClosesTheDialogAndAnswersNoOne) {
  for (const bool wait_until_shown : {true, false}) {
    SCOPED_TRACE(wait_until_shown ? "dialog shown" : "dialog asked for");
    OwnerWindow owner;
    {
      auto dispatcher = std::make_unique<Win32Dispatcher>();
      auto dialog = std::make_unique<ShellFileDialog>(*dispatcher, owner.hwnd());
      bool answered = false;
      dialog->open_file(kTitleUtf8, kFilters, [&](Answer) { answered = true; });
      if (wait_until_shown) {
        HWND shown = nullptr;
        std::thread watcher([&] {
          shown = wait_for_dialog();
          dispatcher->request_exit(0);
        });
        dispatcher->run();
        watcher.join();
        ASSERT_NE(shown, nullptr);
      }
      dialog.reset();
      EXPECT_TRUE(shown_dialogs().empty());
      EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));
      // Whatever the dialog's thread might still do shows up here: a dialog
      // shown late, or an answer arriving through the loop.
      pump_for(1000);
      EXPECT_TRUE(shown_dialogs().empty());
      EXPECT_FALSE(answered);
      cancel_all_dialogs();
      pump_for(300);
      dispatcher.reset();
    }
    pump_for(300);
  }

  const DialogRun again = open_and([] {
    HWND dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  ASSERT_TRUE(again.answer.has_value());
  EXPECT_TRUE(again.answer->ok());
}

}  // namespace

// The open-file dialog on its own thread: the UI thread keeps running while
// it is open, and the answer (a file, or nothing on cancel) comes back on the
// UI thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "dispatcher.h"
#include "file_dialog.h"
#include "text_win32.h"

namespace fs = std::filesystem;

namespace {

using Answer = tkw::Result<std::optional<fs::path>>;

constexpr wchar_t kTitle[] = L"Choose a background image";

HWND wait_for_dialog() {
  for (int i = 0; i < 600; ++i) {
    HWND dialog = FindWindowW(L"#32770", kTitle);
    if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
    Sleep(50);
  }
  return nullptr;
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

struct DialogRun {
  std::optional<Answer> answer;
  bool answered_on_ui = false;
  int ticks_while_open = 0;
};

// Opens the dialog, lets `act` answer it from another thread, and runs the
// loop until the answer arrives.
template <class Act>
DialogRun open_and(Act act) {
  tkw::win32::Win32Dispatcher dispatcher;
  tkw::win32::ShellFileDialog dialog(dispatcher);
  DialogRun run;
  const DWORD ui = GetCurrentThreadId();
  dialog.open_file("Choose a background image", {{"Images", {"png", "jpg", "jpeg", "webp", "bmp", "gif"}}},
                   [&](Answer answer) {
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

}  // namespace

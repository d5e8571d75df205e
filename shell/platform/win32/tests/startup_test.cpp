// The program started where no WebView2 Runtime exists (wine has none), and
// where its loader DLL is missing: a message box naming what is missing, no
// other window, no file written, a non-zero exit status.
//
// Run as: win32_startup_tests <path of the program>
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "known_folders.h"
#include "text_win32.h"

namespace fs = std::filesystem;

namespace {

fs::path g_program;

struct Outcome {
  bool box_seen = false;
  std::string box_title;
  std::string box_text;
  int other_visible_windows = 0;
  DWORD exit_code = STILL_ACTIVE;
};

struct Search {
  DWORD pid;
  HWND box = nullptr;
  int others = 0;
};

BOOL CALLBACK find_windows(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != search->pid || !IsWindowVisible(hwnd)) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (std::wstring(cls) == L"#32770") {
    search->box = hwnd;
  } else {
    ++search->others;
  }
  return TRUE;
}

BOOL CALLBACK collect_text(HWND child, LPARAM data) {
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  if (std::wstring(cls) != L"Static") return TRUE;
  wchar_t text[1024] = {};
  GetWindowTextW(child, text, 1024);
  *reinterpret_cast<std::string*>(data) += tkw::win32::narrow(text);
  return TRUE;
}

// Starts `program`, waits for its message box, reads it, answers it and
// waits for the process to end.
Outcome run_until_box(const fs::path& program) {
  Outcome outcome;
  std::wstring command = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      program.parent_path().c_str(), &si, &pi)) {
    ADD_FAILURE() << "cannot start " << program.string() << ": "
                  << tkw::win32::win32_error_text(GetLastError());
    return outcome;
  }
  // Generous: the machine is shared and wine is slow to start a process.
  for (int i = 0; i < 1200 && !outcome.box_seen; ++i) {
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    Search search{pi.dwProcessId};
    EnumWindows(find_windows, reinterpret_cast<LPARAM>(&search));
    if (search.box != nullptr) {
      outcome.box_seen = true;
      outcome.other_visible_windows = search.others;
      wchar_t title[256] = {};
      GetWindowTextW(search.box, title, 256);
      outcome.box_title = tkw::win32::narrow(title);
      EnumChildWindows(search.box, collect_text, reinterpret_cast<LPARAM>(&outcome.box_text));
      PostMessageW(search.box, WM_COMMAND, IDOK, 0);
    } else {
      Sleep(50);
    }
  }
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program did not end";
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  GetExitCodeProcess(pi.hProcess, &outcome.exit_code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return outcome;
}

// The program's folders: the data folder and the web view profile.
std::vector<fs::path> program_folders() {
  tkw::win32::Win32KnownFolders folders;
  std::vector<fs::path> out;
  if (auto roaming = folders.roaming_app_data()) out.push_back(roaming.value() / "dev.quarn.tockwell");
  if (auto local = tkw::win32::local_app_data()) out.push_back(local.value() / "dev.quarn.tockwell");
  return out;
}

class Startup : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(g_program.empty()) << "usage: win32_startup_tests <program>";
    ASSERT_TRUE(fs::is_regular_file(g_program)) << g_program.string();
    for (const auto& folder : program_folders()) {
      // Only an untouched profile can show that nothing was written.
      if (fs::exists(folder)) GTEST_SKIP() << folder.string() << " exists already";
    }
  }
  void expect_nothing_written() {
    for (const auto& folder : program_folders()) EXPECT_FALSE(fs::exists(folder)) << folder.string();
  }
};

TEST_F(Startup, NoWebView2RuntimeIsAClearErrorAndNoWindow) {
  ASSERT_TRUE(fs::is_regular_file(g_program.parent_path() / "WebView2Loader.dll"));
  const Outcome outcome = run_until_box(g_program);
  ASSERT_TRUE(outcome.box_seen);
  EXPECT_EQ(outcome.box_title, "Tockwell");
  EXPECT_NE(outcome.box_text.find("WebView2 Runtime"), std::string::npos) << outcome.box_text;
  EXPECT_NE(outcome.box_text.find("not installed"), std::string::npos) << outcome.box_text;
  // It offers the download page (Yes / No); answered here with neither.
  EXPECT_NE(outcome.box_text.find("download page"), std::string::npos) << outcome.box_text;
  EXPECT_EQ(outcome.other_visible_windows, 0);
  EXPECT_NE(outcome.exit_code, 0u);
  EXPECT_NE(outcome.exit_code, STILL_ACTIVE);
  expect_nothing_written();
}

TEST_F(Startup, AMissingLoaderDllIsNamed) {
  const fs::path folder = fs::temp_directory_path() / "tockwell-no-loader";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path copy = folder / g_program.filename();
  fs::copy_file(g_program, copy);
  const Outcome outcome = run_until_box(copy);
  fs::remove_all(folder);
  ASSERT_TRUE(outcome.box_seen);
  EXPECT_NE(outcome.box_text.find("WebView2Loader.dll"), std::string::npos) << outcome.box_text;
  EXPECT_NE(outcome.box_text.find("missing"), std::string::npos) << outcome.box_text;
  EXPECT_EQ(outcome.other_visible_windows, 0);
  EXPECT_NE(outcome.exit_code, 0u);
  expect_nothing_written();
}

// Run from cmd or PowerShell, the GUI program answers --version, --help and
// a bad option in the console it was started from, with its exit status.
// The console is this test's own; the program gets no handles from it.
TEST(Console, OptionsAreAnsweredInTheStartersConsole) {
  ASSERT_FALSE(g_program.empty());
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << tkw::win32::win32_error_text(GetLastError());
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  struct Case {
    const wchar_t* option;
    DWORD status;
    std::string text;
  };
  const Case cases[] = {{L"--version", 0, "Tockwell "},
                        {L"--help", 0, "Usage: tockwell"},
                        {L"--bogus", 2, "unknown option '--bogus'"}};
  for (const Case& c : cases) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(screen, L' ', cells, {0, 0}, &done);
    SetConsoleCursorPosition(screen, {0, 0});

    std::wstring command = L"\"" + g_program.wstring() + L"\" " + c.option;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(g_program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = STILL_ACTIVE;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(status, c.status) << tkw::win32::narrow(c.option);

    std::wstring shown(cells, L'\0');
    ReadConsoleOutputCharacterW(screen, shown.data(), cells, {0, 0}, &done);
    shown.resize(done);
    EXPECT_NE(tkw::win32::narrow(shown).find(c.text), std::string::npos)
        << tkw::win32::narrow(c.option);
  }
  CloseHandle(screen);
  FreeConsole();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_program = fs::absolute(argv[1]);
  return RUN_ALL_TESTS();
}

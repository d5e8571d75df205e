// tockwell.scr /p: its window in a window of this test (as the screen saver
// settings give theirs), the picture it draws, and the answer to a handle that
// is no window.
//
// wine does not show a child window's drawing when its top-level window
// belongs to another process (the child's process has no surface to draw
// into), so the picture is checked as draw_preview makes it, on a bitmap, and
// the window as a window: where it sits and when it goes.
//
// Run as: win32_preview_tests <path of tockwell.scr>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scr_program.h"

namespace fs = std::filesystem;

namespace {

fs::path g_saver;

// Runs messages of this thread until `done` or `ms` have passed.
template <class Done>
bool pump_until(Done done, DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  while (!done()) {
    if (static_cast<LONG>(until - GetTickCount()) <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

struct Started {
  PROCESS_INFORMATION process{};
  fs::path output;
};

// The screen saver with `args`, its output in a file.
Started start(const std::wstring& args) {
  Started s;
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  s.output = fs::path(dir) / ("tkw-preview-" + std::to_string(GetTickCount()) + ".txt");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(s.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::wstring command = L"\"" + g_saver.wstring() + L"\" " + args;
  EXPECT_TRUE(CreateProcessW(g_saver.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &s.process));
  CloseHandle(out);
  return s;
}

DWORD wait_exit(const Started& s, DWORD ms) {
  pump_until([&] { return WaitForSingleObject(s.process.hProcess, 0) == WAIT_OBJECT_0; }, ms);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(s.process.hProcess, &code);
  if (code == STILL_ACTIVE) TerminateProcess(s.process.hProcess, 99);
  CloseHandle(s.process.hThread);
  CloseHandle(s.process.hProcess);
  return code;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

LRESULT CALLBACK parent_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_parent() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = parent_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"PreviewParent";
  RegisterClassW(&wc);
  RECT r{0, 0, 320, 240};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND parent = CreateWindowExW(0, L"PreviewParent", L"Preview parent",
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 60, 60,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  pump_until([] { return false; }, 300);
  return parent;
}

void keep_bmp(const std::vector<std::uint32_t>& pixels, int width, int height, const wchar_t* name) {
  // Kept for a look when asked (TOCKWELL_SCREENSHOT_DIR, a Windows path).
  wchar_t folder[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TOCKWELL_SCREENSHOT_DIR", folder, MAX_PATH) == 0) return;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = -height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4d42;
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size() * 4);
  std::ofstream bmp(fs::path(folder) / name, std::ios::binary);
  bmp.write(reinterpret_cast<const char*>(&file), sizeof file);
  bmp.write(reinterpret_cast<const char*>(&header), sizeof header);
  bmp.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
}

// What draw_preview makes of a `width` x `height` area, 0x00RRGGBB per pixel.
std::vector<std::uint32_t> render(int width, int height, HICON icon, const std::wstring& time) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  // The parent's white, which the picture must cover whole.
  PatBlt(memory, 0, 0, width, height, WHITENESS);
  tkw::win32::draw_preview(memory, width, height, icon, time);
  GdiFlush();
  std::vector<std::uint32_t> pixels(static_cast<const std::uint32_t*>(bits),
                                    static_cast<const std::uint32_t*>(bits) + width * height);
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

TEST(ScreenSaverPreview, ThePictureIsTheIconAndTheTimeOnTheClocksBackground) {
  ASSERT_FALSE(g_saver.empty()) << "run as: win32_preview_tests <tockwell.scr>";
  // The icon from tockwell.scr's own resources, as the preview loads it.
  HMODULE saver = LoadLibraryExW(g_saver.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(saver, nullptr);
  const int width = 320, height = 240;
  const int size = tkw::win32::preview_icon_size(width, height);
  HICON icon = static_cast<HICON>(
      LoadImageW(saver, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  ASSERT_NE(icon, nullptr);
  const auto pixels = render(width, height, icon, L"12:34");
  keep_bmp(pixels, width, height, L"screen-saver-preview.bmp");
  DestroyIcon(icon);
  FreeLibrary(saver);

  const auto counts = [&](int x0, int y0, int x1, int y1) {
    struct { int background = 0, white = 0, light = 0, colour = 0; } n;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::uint32_t p = pixels[y * width + x] & 0xffffff;
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (p == 0xffffff) ++n.white;
        if (p == 0x080909) ++n.background;
        else if (r > 0xc0 && g > 0xc0 && b > 0xc0) ++n.light;
        else ++n.colour;
      }
    }
    return n;
  };
  const auto all = counts(0, 0, width, height);
  EXPECT_GT(all.background, width * height / 2) << "the clock's background, #080909";
  // The icon in the upper middle (its digits are white), the time's light
  // digits below it; the parent's white nowhere else.
  const int icon_top = (height - size - height / 16 - height / 5) / 2;
  const auto icon_area = counts((width - size) / 2, icon_top, (width + size) / 2, icon_top + size);
  EXPECT_EQ(all.white, icon_area.white) << "the parent's white shows through";
  EXPECT_GT(icon_area.colour + icon_area.light, size * size / 4) << "the icon";
  const auto text_area = counts(0, icon_top + size, width, height);
  EXPECT_GT(text_area.light, 200) << "the time";
  const auto blank = counts(0, 0, width, icon_top);
  EXPECT_EQ(blank.background, width * icon_top) << "nothing drawn above the icon";

  // Another time draws other pixels: the text is the time given.
  EXPECT_NE(render(width, height, nullptr, L"12:34"), render(width, height, nullptr, L"07:18"));
}

TEST(ScreenSaverPreview, ItsWindowCoversTheParentAndEndsWithIt) {
  ASSERT_FALSE(g_saver.empty()) << "run as: win32_preview_tests <tockwell.scr>";
  HWND parent = make_parent();
  ASSERT_NE(parent, nullptr);
  const auto saver = start(L"/p " + std::to_wstring(reinterpret_cast<UINT_PTR>(parent)));
  HWND child = nullptr;
  ASSERT_TRUE(pump_until([&] {
    child = FindWindowExW(parent, nullptr, L"TockwellScreenSaverPreview", nullptr);
    return child != nullptr && IsWindowVisible(child);
  }, 20000)) << "no preview window in the parent";
  pump_until([] { return false; }, 1500);  // painted

  RECT mine, theirs;
  GetClientRect(parent, &mine);
  GetClientRect(child, &theirs);
  EXPECT_TRUE(EqualRect(&mine, &theirs)) << "the preview covers the parent's client area";

  EXPECT_EQ(GetAncestor(child, GA_PARENT), parent);
  EXPECT_TRUE(GetWindowLongPtrW(child, GWL_STYLE) & WS_CHILD);
  // Still there a while later: it waits for its parent.
  pump_until([] { return false; }, 2500);
  EXPECT_TRUE(IsWindow(child));

  DestroyWindow(parent);
  EXPECT_EQ(wait_exit(saver, 10000), 0u) << "the preview ends with its parent";
  DeleteFileW(saver.output.c_str());
}

TEST(ScreenSaverPreview, AHandleThatIsNoWindowIsAnsweredAtOnce) {
  ASSERT_FALSE(g_saver.empty());
  HWND gone = make_parent();
  const auto gone_handle = std::to_wstring(reinterpret_cast<UINT_PTR>(gone));
  DestroyWindow(gone);
  const struct {
    std::wstring args;
    const char* says;
  } cases[] = {
      {L"/p", "needs the window handle"},
      {L"/p 0", "'0' is not a window handle"},
      {L"/p:-1", "'-1' is not a window handle"},
      {L"/p " + gone_handle, "does not exist"},
      {L"/p:" + gone_handle, "does not exist"},
  };
  for (const auto& c : cases) {
    const auto saver = start(c.args);
    EXPECT_EQ(wait_exit(saver, 10000), 2u);
    EXPECT_NE(text_of(saver.output).find(c.says), std::string::npos) << text_of(saver.output);
    DeleteFileW(saver.output.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_saver = fs::absolute(argv[1]);
  return RUN_ALL_TESTS();
}

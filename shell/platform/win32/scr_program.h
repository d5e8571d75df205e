// tockwell.scr: the program started by the system as a screen saver (the
// core's scr_mode.h has the command line and the rules of a run). UI
// thread: the thread that calls wWinMain.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "scr_mode.h"

namespace tkw::win32 {

// True when this process runs from a file named *.scr: the screen saver's
// command line applies then, and never to tockwell.exe.
bool started_as_screen_saver();

// What the program tells its user (a console or a message box), one line.
using Report = std::function<void(const std::string& line)>;

// Runs the request to its end and answers the process's exit status.
int run_screen_saver(HINSTANCE instance, const scr::Request& request, const Report& report);

// "/p": a still picture of the clock (the icon and the time, drawn with
// GDI) in a child window covering `parent`'s client area, kept up to date
// until `parent` goes. 2, reported, when `parent` is not a window.
int run_preview(HINSTANCE instance, HWND parent, const Report& report);

// The preview's picture, `width` x `height`: the clock's background, `icon`
// (may be null) preview_icon_size() wide, `time` below it.
int preview_icon_size(int width, int height);
void draw_preview(HDC dc, int width, int height, HICON icon, const std::wstring& time);

}  // namespace tkw::win32

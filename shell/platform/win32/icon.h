// HICON from raw RGBA pixels (straight alpha, rows top to bottom). Any thread.
#pragma once

#include <windows.h>

#include "platform.h"

namespace tkw::win32 {

// Null when the image is empty or the system refuses it. The caller owns the
// icon (DestroyIcon).
HICON icon_from_rgba(const TrayIconImage& image);

}  // namespace tkw::win32

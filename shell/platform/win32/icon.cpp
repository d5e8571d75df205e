/*
 * Turns raw RGBA pixels into an icon by copying them into a 32-bit bitmap in the byte order
 * Windows expects, pairing that with a mask and handing both to CreateIconIndirect. The bitmaps
 * are temporary and are deleted whether or not the icon was made.
 */
#include "icon.h"

#include <cstring>

namespace tkw::win32 {

HICON icon_from_rgba(const TrayIconImage& image) {
  if (image.rgba == nullptr || image.width <= 0 || image.height <= 0) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // Read as little-endian 32-bit values, these masks put the bytes in memory in the order blue,
  // green, red, alpha.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;

  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<unsigned char*>(bits);
  // Rows of 32-bit pixels need no padding, so one running index covers the image.
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = image.rgba + i * 4;
    // Red and blue change places: 10, 20, 30, 255 becomes 30, 20, 10, 255.
    out[i * 4 + 0] = p[2];
    out[i * 4 + 1] = p[1];
    out[i * 4 + 2] = p[0];
    out[i * 4 + 3] = p[3];
  }
  // The mask is ignored for 32-bit colour with alpha, but must exist.
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  // The icon gets its own copies of both bitmaps, so they can be deleted below.
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  if (mask != nullptr) DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

}  // namespace tkw::win32

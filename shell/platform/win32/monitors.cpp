// The monitors: their list for the display choice, by the names Windows
// shows in its display settings, and fullscreen on one of them.
#include <windows.h>

#include <string>
#include <vector>

#include "main_window.h"
#include "text_win32.h"

namespace tkw::win32 {
namespace {

// The monitor's friendly name ("DELL U2720Q") for a GDI device name
// ("\\.\DISPLAY1"), from the display configuration; empty where the system
// has none (a virtual display, wine).
std::wstring friendly_name(const wchar_t* gdi_device) {
  UINT32 path_count = 0;
  UINT32 mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                         modes.data(), nullptr) != ERROR_SUCCESS) {
    return {};
  }
  for (UINT32 i = 0; i < path_count; ++i) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = paths[i].sourceInfo.adapterId;
    source.header.id = paths[i].sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
    if (lstrcmpW(source.viewGdiDeviceName, gdi_device) != 0) continue;
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    target.header.adapterId = paths[i].targetInfo.adapterId;
    target.header.id = paths[i].targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) continue;
    return target.monitorFriendlyDeviceName;
  }
  return {};
}

MonitorInfo describe(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return {};
  std::wstring name = friendly_name(info.szDevice);
  if (name.empty()) {
    // The monitor's own device string, where that is more than the generic
    // driver's ("Generic PnP Monitor" names no monitor), else the device.
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (EnumDisplayDevicesW(info.szDevice, 0, &device, 0) && device.DeviceString[0] != L'\0' &&
        lstrcmpiW(device.DeviceString, L"Generic PnP Monitor") != 0) {
      name = device.DeviceString;
    }
  }
  if (name.empty()) {
    name = info.szDevice;
    if (name.rfind(L"\\\\.\\", 0) == 0) name.erase(0, 4);
  }
  const RECT& r = info.rcMonitor;
  return {narrow(name),
          {r.left, r.top},
          {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)}};
}

std::vector<HMONITOR> all_monitors() {
  std::vector<HMONITOR> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

}  // namespace

Result<std::vector<MonitorInfo>> MainWindow::monitors_impl() {
  std::vector<MonitorInfo> out;
  for (HMONITOR monitor : all_monitors()) out.push_back(describe(monitor));
  if (out.empty()) return fail("The monitors are unknown.");
  return out;
}

Result<MonitorInfo> MainWindow::current_monitor_impl() {
  return describe(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
}

Status MainWindow::set_fullscreen_on_impl(const MonitorInfo& target) {
  for (HMONITOR monitor : all_monitors()) {
    if (describe(monitor) == target) return enter_fullscreen(monitor);
  }
  return fail("That monitor is not connected.");
}

}  // namespace tkw::win32

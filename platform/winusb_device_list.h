// The device list that both builds of the bulk-USB library make in UsbSetup_GetClassDevs: the
// members' device paths in discovery order. Reading and freeing such a list is the same in both
// builds; their UsbSetup_* exports call these.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winusb_api.h"

namespace brenvale {

using WinUsbDevicePaths = std::vector<std::string>;

// UsbSetup_EnumDeviceInterfaces over a list of device paths.
inline bool EnumWinUsbDevicePath(WinUsbDeviceInfoSet set, std::uint32_t memberIndex,
                                 WinUsbDeviceInterfaceData* data) {
  const auto* paths = static_cast<const WinUsbDevicePaths*>(set);
  if (paths == nullptr || data == nullptr || data->size != sizeof(WinUsbDeviceInterfaceData)) {
    errno = EINVAL;
    return false;
  }
  if (memberIndex >= paths->size()) {
    errno = ENODEV;
    return false;
  }
  data->memberIndex = memberIndex;
  return true;
}

// UsbSetup_GetDeviceInterfaceDetail over a list of device paths.
inline bool CopyWinUsbDevicePath(WinUsbDeviceInfoSet set, const WinUsbDeviceInterfaceData* data,
                                 char* path, std::uint32_t pathSize,
                                 std::uint32_t* requiredSize) {
  const auto* paths = static_cast<const WinUsbDevicePaths*>(set);
  if (paths == nullptr || data == nullptr || data->memberIndex >= paths->size()) {
    errno = EINVAL;
    return false;
  }
  const std::string& member = (*paths)[data->memberIndex];
  const auto needed = static_cast<std::uint32_t>(member.size() + 1);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (path == nullptr || pathSize < needed) {
    errno = ERANGE;
    return false;
  }
  std::memcpy(path, member.c_str(), needed);
  return true;
}

// UsbSetup_DestroyDeviceInfoList over a list of device paths.
inline bool DestroyWinUsbDevicePaths(WinUsbDeviceInfoSet set) {
  delete static_cast<WinUsbDevicePaths*>(set);
  return true;
}

}  // namespace brenvale

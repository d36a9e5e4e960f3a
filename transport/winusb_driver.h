// The WinUSB driver: the box on its generic bulk interface, through the library declared in
// platform/winusb_api.h. Its table (kWinUsbDriver) and clean-up hooks are in transport/drivers.h;
// this header adds the helpers it is built from and a read-only view for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/winusb_api.h"

namespace brenvale {

inline constexpr std::uint32_t kWinUsbDevicePathSize = 260;
inline constexpr std::uint32_t kWinUsbReceiveBlockSize = 4096;
inline constexpr std::uint32_t kWinUsbWriteTimeoutMs = 3000;
inline constexpr std::uint8_t kWinUsbNoPipe = 0xFF;

// Loads the library and resolves its functions; returns at once when it is loaded.
// Throws CError eDriverOpen when it cannot be loaded, eDriverSetup at the first missing function
// (the library then stays loaded).
void LoadWinUsbLibrary(const char* fileName);

// The device paths of the present devices of the class, in the library's order; those whose
// path cannot be read or is longer than kWinUsbDevicePathSize are left out. False (errno tells
// why) when the device list cannot be read. The library must be loaded.
bool WinUsbDevicePaths(const WinUsbDeviceClass& deviceClass, std::vector<std::string>& paths);

// The USB port ("1-2.3", as lsusb -t and /sys/bus/usb/devices name it) of the device whose path
// begins with its node /dev/bus/usb/BBB/DDD; empty when the path names no node or the system
// does not tell.
std::string WinUsbPortOf(const std::string& path);

// The box's bulk interface, from the build settings.
WinUsbDeviceClass WinUsbBoxClass();

// Puts the clock that the write and read deadlines run on (a test may put its own).
void SetWinUsbClock(ClockSource clock);

// What tests may look at.
struct WinUsbDriverView {
  bool libraryLoaded;
  bool deviceFileOpen;
  bool interfaceOpen;
  std::uint8_t writePipe;
  std::uint8_t readPipe;
  std::uint32_t heldCount;
  bool transferPending;
};
WinUsbDriverView InspectWinUsbDriver();

}  // namespace brenvale

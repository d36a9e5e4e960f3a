// The D2XX USB driver: the box through its FTDI chip, reached with the D2XX library that the
// driver loads at run time (platform/d2xx_api.h). Its table (kD2xxDriver) and clean-up hooks are
// in transport/drivers.h; this header adds the pieces that are not table operations.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/d2xx_api.h"
#include "platform/dynamic_library.h"

namespace brenvale {

// The library under its private file name (our own build of it, beside the program) and under
// the chip maker's stock file name.
inline constexpr char kD2xxLibraryFileName[] = "libks_cvsh_2XX.so";
inline constexpr char kD2xxStockLibraryFileName[] = "libftd2xx.so";

// The description the box's chip carries in its identity record.
inline constexpr char kD2xxBoxDescription[] = "Corvintaler SH";

// Chip set-up at open.
inline constexpr std::uint32_t kD2xxReadTimeoutMs = 0;
inline constexpr std::uint32_t kD2xxWriteTimeoutMs = 1000;
inline constexpr std::uint32_t kD2xxInTransferSize = 4096;
inline constexpr std::uint32_t kD2xxOutTransferSize = 0;
inline constexpr std::uint8_t kD2xxLatencyMs = 2;
inline constexpr std::uint8_t kD2xxAnyDeviceLatencyMs = 1;

// Loads the library and resolves all 22 functions; returns at once when it is loaded.
// Throws CError eDriverOpen when it cannot be loaded, eDriverSetup at the first missing
// function. A library that lacks a function is unloaded again, so that no later call can go
// through an unresolved entry and the next open tries afresh.
void LoadD2xxLibrary(const char* fileName);

// An open of the first FTDI device that opens, through the library under its stock file name.
// No ID is compared and the serial text is not touched. No selector installs it.
void DrvOpenAnyDevice();

// Whether the library is loaded, for tests.
bool IsD2xxLibraryLoaded();

// The library functions, resolved by name while the library is loaded.
struct D2xxFunctions {
  PFT_ListDevices ListDevices;
  PFT_Open Open;
  PFT_Close Close;
  PFT_GetDeviceInfo GetDeviceInfo;
  PFT_ResetDevice ResetDevice;
  PFT_SetTimeouts SetTimeouts;
  PFT_SetUSBParameters SetUSBParameters;
  PFT_GetLatencyTimer GetLatencyTimer;
  PFT_SetLatencyTimer SetLatencyTimer;
  PFT_Purge Purge;
  PFT_Write Write;
  PFT_GetQueueStatus GetQueueStatus;
  PFT_Read Read;
  PFT_ReadEE ReadEE;
  PFT_WriteEE WriteEE;
  PFT_EraseEE EraseEE;
  PFT_EE_Read EE_Read;
  PFT_EE_Program EE_Program;
  PFT_EE_ProgramEx EE_ProgramEx;
  PFT_EE_UASize EE_UASize;
  PFT_EE_UAWrite EE_UAWrite;
  PFT_EE_UARead EE_UARead;
};

// The driver's whole state: plain data, one instance for the process (g_d2xxDriver).
struct D2xxDriverState {
  DynamicLibrary library;
  D2xxFunctions ft{};
  FT_HANDLE device = nullptr;
  // The 16-byte serial field as FT_GetDeviceInfo reported it, plus one NUL of our own: a library
  // that fills all 16 bytes still leaves a terminated text. Kept after DrvClose.
  char serial[kFtSerialFieldSize + 1] = {};
  // The write timeout set at open, kept when a timed read changes the read timeout.
  FT_ULONG writeTimeoutMs = kD2xxWriteTimeoutMs;
  // The clock that the read deadlines run on (a test may put its own here).
  ClockSource clock = &ClockMs;
  // With several boxes attached, the open takes the one with this serial number; empty: it
  // keeps the single box (and refuses two). Set through SetD2xxChosenSerial.
  std::string chosenSerial;
};

extern D2xxDriverState g_d2xxDriver;

// The box the next open takes: the one with this serial number, found in the library's device
// list and opened alone, so that no other device is opened (and disturbed) on the way. Empty:
// every device is looked at and the single box kept.
void SetD2xxChosenSerial(const std::string& serial);

}  // namespace brenvale

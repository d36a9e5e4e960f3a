// The D2XX USB driver: the box through its FTDI chip, reached with the D2XX library that the
// driver loads at run time (platform/d2xx_api.h). Its table (kD2xxDriver) and clean-up hooks are
// in transport/drivers.h; this header adds the pieces that are not table operations.
#pragma once

#include <cstdint>

namespace brenvale {

// The library under its private file name (our own build of it, beside the program) and under
// the chip maker's stock file name.
inline constexpr char kD2xxLibraryFileName[] = "libks_cvsh_2XX.so";
inline constexpr char kD2xxStockLibraryFileName[] = "libftd2xx.so";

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

}  // namespace brenvale

// The three drivers, each in its own file: a table of its ten functions and the clean-up hooks
// that the selectors and the exit steps call.
#pragma once

#include "transport/driver_table.h"

namespace brenvale {

// D2XX USB driver (d2xx_driver.cpp).
extern const DriverTable kD2xxDriver;
void UnloadD2xxLibrary();  // unload the D2XX library if loaded
void D2xxExitCleanup();    // close the device if open, then unload the library

// WinUSB driver (winusb_driver.cpp).
extern const DriverTable kWinUsbDriver;
void UnloadWinUsbLibrary();
void WinUsbExitCleanup();  // the driver's close, then unload the library

// TCP driver (tcp_driver.cpp). It has no exit step of its own.
extern const DriverTable kTcpDriver;

}  // namespace brenvale

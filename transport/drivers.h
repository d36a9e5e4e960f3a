// The three drivers, each in its own file: a table of its ten functions, the clean-up hooks that
// the selectors and the exit steps call, how it lists its boxes and how one of them is chosen.
// transport_rows.cpp makes a row of each.
#pragma once

#include <optional>
#include <string>


#include "transport/box_list.h"
#include "transport/driver_table.h"

namespace brenvale {

class CError;  // platform/error.h: only named here

// D2XX USB driver (d2xx_driver.cpp).
extern const DriverTable kD2xxDriver;
void UnloadD2xxLibrary();  // unload the D2XX library if loaded
void D2xxExitCleanup();    // close the device if open, then unload the library
void ListD2xxBoxes(const ListScope& scope, BoxList& list);
std::string ChooseD2xxBox(const std::string& serial);
std::optional<CError> D2xxLastFailure();
std::string D2xxOpenedBox();

// WinUSB driver (winusb_driver.cpp).
extern const DriverTable kWinUsbDriver;
void UnloadWinUsbLibrary();
void WinUsbExitCleanup();  // the driver's close, then unload the library
void ListWinUsbBoxes(const ListScope& scope, BoxList& list);
std::string ChooseWinUsbBox(const std::string& port);
std::optional<CError> WinUsbLastFailure();
std::string WinUsbOpenedBox();

// TCP driver (tcp_driver.cpp). It has no exit step of its own.
extern const DriverTable kTcpDriver;
void ListTcpBoxes(const ListScope& scope, BoxList& list);
std::string ChooseTcpBox(const std::string& hostAndPort);
std::optional<CError> TcpLastFailure();
std::string TcpOpenedBox();

}  // namespace brenvale

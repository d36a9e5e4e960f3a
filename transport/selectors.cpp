// The selectors: each fills the whole driver table with one driver, after unloading the USB
// libraries that the new driver does not use.
#include "transport/drivers.h"

namespace brenvale {

namespace {

// Drivers are switched only while the transport is closed. Should the table still hold another
// driver with an open device, that device is closed first: unloading its library under an open
// handle would leave the later close calling into unmapped code. Selecting the driver already
// in the table changes nothing.
void CloseReplacedDriver(const DriverTable& next) {
  if (g_driverTable.DrvIsOpen == next.DrvIsOpen) return;
  if (g_driverTable.DrvIsOpen != nullptr && g_driverTable.DrvIsOpen()) g_driverTable.DrvClose();
}

}  // namespace

void SelectD2xx() {
  CloseReplacedDriver(kD2xxDriver);
  UnloadWinUsbLibrary();
  g_driverTable = kD2xxDriver;
}

void SelectWinUsb() {
  CloseReplacedDriver(kWinUsbDriver);
  UnloadD2xxLibrary();
  g_driverTable = kWinUsbDriver;
}

void SelectTcp() {
  CloseReplacedDriver(kTcpDriver);
  UnloadD2xxLibrary();
  UnloadWinUsbLibrary();
  g_driverTable = kTcpDriver;
}

}  // namespace brenvale

// The table of transports, and what reads it: selection, the detection order, listing.
#include "transport/transport_rows.h"

#include "transport/drivers.h"

namespace brenvale {

const std::array<TransportRow, kTransportCount> kTransports = {{
    {
        .name = "winusb",
        .title = "bulk USB",
        .select = &SelectWinUsb,
        .driver = &kWinUsbDriver,
        .unloadLibrary = &UnloadWinUsbLibrary,
        .exitStep = &WinUsbExitCleanup,
        .listBoxes = &ListWinUsbBoxes,
        .chooseBox = &ChooseWinUsbBox,
        .lastFailure = &WinUsbLastFailure,
        .openedBox = &WinUsbOpenedBox,
        .boxOption = "--port",
        .boxValue = "PORT",
        .boxWord = "port",
    },
    {
        .name = "d2xx",
        .title = "D2XX",
        .select = &SelectD2xx,
        .driver = &kD2xxDriver,
        .unloadLibrary = &UnloadD2xxLibrary,
        .exitStep = &D2xxExitCleanup,
        .listBoxes = &ListD2xxBoxes,
        .chooseBox = &ChooseD2xxBox,
        .lastFailure = &D2xxLastFailure,
        .openedBox = &D2xxOpenedBox,
        .boxOption = "--serial",
        .boxValue = "SERIAL",
        .boxWord = "serial number",
    },
    {
        .name = "tcp",
        .title = "TCP",
        .select = &SelectTcp,
        .driver = &kTcpDriver,
        .unloadLibrary = nullptr,
        .exitStep = nullptr,
        .listBoxes = &ListTcpBoxes,
        .chooseBox = &ChooseTcpBox,
        .lastFailure = &TcpLastFailure,
        .openedBox = &TcpOpenedBox,
        .boxOption = "--host",
        .boxValue = "HOST[:PORT]",
        .boxWord = "endpoint",
    },
}};

const TransportRow* FindTransport(std::string_view name) {
  for (const TransportRow& row : kTransports) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::size_t TransportIndex(const TransportRow& row) {
  return static_cast<std::size_t>(&row - kTransports.data());
}

const TransportRow* SelectedTransport() {
  for (const TransportRow& row : kTransports) {
    if (g_driverTable.DrvIsOpen == row.driver->DrvIsOpen) return &row;
  }
  return nullptr;
}

std::string TransportTitlesInOrder() {
  std::string text;
  for (std::size_t i = 0; i < kTransports.size(); ++i) {
    if (i > 0) text += i + 1 == kTransports.size() ? " and " : ", ";
    text += kTransports[i].title;
  }
  return text;
}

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

void SelectTransport(const TransportRow& row) {
  CloseReplacedDriver(*row.driver);
  for (const TransportRow& other : kTransports) {
    if (&other != &row && other.unloadLibrary != nullptr) other.unloadLibrary();
  }
  g_driverTable = *row.driver;
}

void SetDetectOrderFirst(const TransportRow& row) {
  std::size_t next = 0;
  g_autoDetector.order[next++] = row.select;
  for (const TransportRow& other : kTransports) {
    if (&other != &row) g_autoDetector.order[next++] = other.select;
  }
}

BoxList ListBoxes(const ListScope& scope, const TransportRow* only) {
  BoxList list;
  for (const TransportRow& row : kTransports) {
    if (only == nullptr || only == &row) row.listBoxes(scope, list);
  }
  return list;
}

}  // namespace brenvale

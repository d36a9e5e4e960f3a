// The process-wide driver table, its start state and the auto-detecting open.
#include "transport/driver_table.h"

#include "platform/error.h"
#include "transport/transport_rows.h"

namespace brenvale {

namespace {

// Until a selector has run, only DrvOpen and DrvClose are meant to be called. The other entries
// behave as a driver without a device instead of being null, so that a stray call (for example
// the link end after a failed start) is harmless: nothing is open, nothing is written, nothing
// arrives.
void NoDeviceClose() {}
bool NoDeviceIsOpen() { return false; }
[[noreturn]] const char* NoDeviceGetSerial() { throw CError(eNotSupported); }
std::uint32_t NoDeviceWrite(const std::uint8_t*, std::uint32_t) { return 0; }
std::uint32_t NoDeviceReadAvailable(std::uint8_t*, std::uint32_t) { return 0; }
[[noreturn]] void NoDeviceRead(std::uint8_t*, std::uint32_t, std::uint32_t) {
  throw CError(eTimeout);
}
void NoDevicePurge() {}
[[noreturn]] void NoDeviceProgramIdentity(const char*) { throw CError(eNotSupported); }

constexpr DriverTable kStartTable = {
    .DrvOpen = &DrvAutoOpen,
    .DrvClose = &NoDeviceClose,
    .DrvIsOpen = &NoDeviceIsOpen,
    .DrvGetSerial = &NoDeviceGetSerial,
    .DrvWrite = &NoDeviceWrite,
    .DrvReadAvailable = &NoDeviceReadAvailable,
    .DrvRead = &NoDeviceRead,
    .DrvReadTimeout = &NoDeviceRead,
    .DrvPurge = &NoDevicePurge,
    .DrvProgramIdentity = &NoDeviceProgramIdentity,
};

}  // namespace

// Both constant-initialised, so they hold the start state before any dynamic initialiser runs.
constinit DriverTable g_driverTable = kStartTable;
constinit AutoDetector g_autoDetector;

void AutoDetector::Open() const {
  CError remembered(eBoxNotFound, 0);
  for (Selector select : order) {
    // Only the open is guarded: a selector never throws.
    select();
    try {
      DrvOpen();
      return;  // the table stays that driver's, its own DrvOpen included
    } catch (const CError& error) {
      remembered = error;
    } catch (...) {
      // Not a CError: try the next driver and keep the error remembered so far.
    }
  }
  g_driverTable.DrvOpen = &DrvAutoOpen;
  throw remembered;
}

void DrvAutoOpen() { g_autoDetector.Open(); }

void UseAutoDetect() {
  SetDetectOrderWinUsbFirst();
  g_driverTable.DrvOpen = &DrvAutoOpen;
  g_driverTable.DrvClose = &NoDeviceClose;
}

// The named row first, the others in the rows' order.
void SetDetectOrderD2xxFirst() { SetDetectOrderFirst(*FindTransport("d2xx")); }
void SetDetectOrderWinUsbFirst() { SetDetectOrderFirst(*FindTransport("winusb")); }
void SetDetectOrderTcpFirst() { SetDetectOrderFirst(*FindTransport("tcp")); }

// The rows' exit steps in row order: the WinUSB clean-up, then the D2XX clean-up.
void RunTransportExitSteps() {
  DrvClose();
  for (const TransportRow& row : kTransports) {
    if (row.exitStep != nullptr) row.exitStep();
  }
}

}  // namespace brenvale

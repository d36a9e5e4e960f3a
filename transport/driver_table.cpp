// The process-wide driver table, its start state and the auto-detecting open.
#include "transport/driver_table.h"

#include "platform/error.h"
#include "transport/drivers.h"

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
    &DrvAutoOpen,  &NoDeviceClose,         &NoDeviceIsOpen, &NoDeviceGetSerial,
    &NoDeviceWrite, &NoDeviceReadAvailable, &NoDeviceRead,   &NoDeviceRead,
    &NoDevicePurge, &NoDeviceProgramIdentity};

// The order in which DrvAutoOpen tries the drivers.
Selector g_detectOrder[3] = {&SelectWinUsb, &SelectD2xx, &SelectTcp};

}  // namespace

// Constant-initialised, so it holds the start state before any dynamic initialiser runs.
constinit DriverTable g_driverTable = kStartTable;

void DrvAutoOpen() {
  CError remembered(eBoxNotFound, 0);
  for (Selector select : g_detectOrder) {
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

void UseAutoDetect() {
  SetDetectOrderWinUsbFirst();
  g_driverTable.DrvOpen = &DrvAutoOpen;
  g_driverTable.DrvClose = &NoDeviceClose;
}

void SetDetectOrderD2xxFirst() { SetDetectOrderForTest(&SelectD2xx, &SelectWinUsb, &SelectTcp); }
void SetDetectOrderWinUsbFirst() { SetDetectOrderForTest(&SelectWinUsb, &SelectD2xx, &SelectTcp); }
void SetDetectOrderTcpFirst() { SetDetectOrderForTest(&SelectTcp, &SelectWinUsb, &SelectD2xx); }

void SetDetectOrderForTest(Selector first, Selector second, Selector third) {
  g_detectOrder[0] = first;
  g_detectOrder[1] = second;
  g_detectOrder[2] = third;
}

const Selector* GetDetectOrderForTest() { return g_detectOrder; }

void RunTransportExitSteps() {
  DrvClose();
  WinUsbExitCleanup();
  D2xxExitCleanup();
}

}  // namespace brenvale

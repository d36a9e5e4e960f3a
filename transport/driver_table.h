// The driver table: one process-wide set of ten transport operations through which the link
// moves every byte. A selector fills all ten with one driver's functions at once.
//
// Contract of each slot (every driver keeps it):
//   DrvOpen            find, open and prepare the device; returns at once when already open;
//                      throws CError when the device cannot be found or prepared.
//   DrvClose           release the device; nothing when none is open; never throws.
//   DrvIsOpen          true while the driver has an open device.
//   DrvGetSerial       serial-number text of the opened device, or throws eNotSupported.
//   DrvWrite           hands bytes to the device, returns how many it accepted; a short count
//                      (0 included) is the only sign of failure; never throws.
//   DrvReadAvailable   copies up to max bytes that have already arrived; 0 at once when none;
//                      never waits, never throws.
//   DrvRead            a second read entry (see each driver); nothing in the tool calls it.
//   DrvReadTimeout     returns once exactly length bytes are stored, in arrival order; throws
//                      the driver's time-out CError when the limit passes first.
//   DrvPurge           discards everything pending in both directions.
//   DrvProgramIdentity writes the USB chip's identity record with the given serial text.
// No operation touches the caller's buffer after it has returned or thrown.
#pragma once

#include <array>
#include <cstdint>

namespace brenvale {

struct DriverTable {
  void (*DrvOpen)();
  void (*DrvClose)();
  bool (*DrvIsOpen)();
  const char* (*DrvGetSerial)();
  std::uint32_t (*DrvWrite)(const std::uint8_t* bytes, std::uint32_t length);
  std::uint32_t (*DrvReadAvailable)(std::uint8_t* buffer, std::uint32_t maxLength);
  void (*DrvRead)(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs);
  void (*DrvReadTimeout)(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs);
  void (*DrvPurge)();
  void (*DrvProgramIdentity)(const char* serial);
};

// The one table of the process. The link calls the Drv* wrappers below, never a driver.
extern DriverTable g_driverTable;

inline void DrvOpen() { g_driverTable.DrvOpen(); }
inline void DrvClose() { g_driverTable.DrvClose(); }
inline bool DrvIsOpen() { return g_driverTable.DrvIsOpen(); }
inline const char* DrvGetSerial() { return g_driverTable.DrvGetSerial(); }
inline std::uint32_t DrvWrite(const std::uint8_t* bytes, std::uint32_t length) {
  return g_driverTable.DrvWrite(bytes, length);
}
inline std::uint32_t DrvReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  return g_driverTable.DrvReadAvailable(buffer, maxLength);
}
inline void DrvRead(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  g_driverTable.DrvRead(buffer, length, timeoutMs);
}
inline void DrvReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  g_driverTable.DrvReadTimeout(buffer, length, timeoutMs);
}
inline void DrvPurge() { g_driverTable.DrvPurge(); }
inline void DrvProgramIdentity(const char* serial) { g_driverTable.DrvProgramIdentity(serial); }

// Selectors: fill the table with one driver (unloading the other USB libraries first).
void SelectD2xx();
void SelectWinUsb();
void SelectTcp();

using Selector = void (*)();

// The auto-detection: the order in which DrvAutoOpen tries the drivers, and the open itself.
// One instance for the process (g_autoDetector); tests set its order directly.
struct AutoDetector {
  // The rows' order (transport_rows.h); spelt out here so that the detector is constant data.
  std::array<Selector, 3> order = {&SelectWinUsb, &SelectD2xx, &SelectTcp};

  // Calls each selector of the order in turn, then DrvOpen, and keeps the first driver that
  // opens. When none does, DrvOpen becomes DrvAutoOpen again and the last CError is raised
  // (eBoxNotFound when no failure was a CError).
  void Open() const;
};

extern AutoDetector g_autoDetector;

// The auto-detecting open, in the shape of DrvOpen: g_autoDetector.Open().
void DrvAutoOpen();

// Detection set-up.
void UseAutoDetect();
void SetDetectOrderD2xxFirst();
void SetDetectOrderWinUsbFirst();
void SetDetectOrderTcpFirst();

// The transport's share of the exit steps, in order: DrvClose of whatever driver the table holds,
// then the WinUSB clean-up, then the D2XX clean-up. The transport registers nothing to run at
// exit by itself: the program's owner of the shutdown calls this (after releasing the link's
// transmit buffer) before main returns.
void RunTransportExitSteps();

}  // namespace brenvale

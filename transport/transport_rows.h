// The transports as rows of one table, in detection order. Whatever the console, the window or a
// test does with "a transport" (select it, list its boxes, choose one of them, name it in a
// sentence, run its exit step) reads the rows, so a feature that works on one transport works on
// all of them. A new transport is its driver file, its row here and its hint in
// app/failure_explanation.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/box_list.h"
#include "transport/driver_table.h"

namespace brenvale {

class CError;  // platform/error.h: only named here

struct TransportRow {
  const char* name;   // the --transport word and the list's first column: "winusb", "d2xx", "tcp"
  const char* title;  // in sentences: "bulk USB", "D2XX", "TCP"
  Selector select;    // fills the driver table with the driver (SelectWinUsb, ...)
  const DriverTable* driver;
  void (*unloadLibrary)();  // unloads the driver's library; null where it loads none
  void (*exitStep)();       // the driver's share of the exit steps; null where it has none
  // Adds the transport's boxes to list without writing to any device.
  void (*listBoxes)(const ListScope& scope, BoxList& list);
  // The box the next DrvOpen takes, as named on the command line (empty: the single one);
  // returns a one-line problem, or empty when the name is taken.
  std::string (*chooseBox)(const std::string& box);
  // The last failure the driver kept to itself in a call that reports by its count (a write, a
  // look at what has arrived), since its last open: the cause behind a box that "stopped
  // answering".
  std::optional<CError> (*lastFailure)();
  // The open box as its box option names it (its serial number, port, endpoint); empty when
  // none is open.
  std::string (*openedBox)();
  const char* boxOption;  // how a box is named on the command line: "--serial", "--port", ...
  const char* boxValue;   // the option's value in help texts: "SERIAL", "PORT", "HOST[:PORT]"
  const char* boxWord;    // what that names: "serial number", "port", "endpoint"
};

inline constexpr std::size_t kTransportCount = 3;

// In detection order: bulk USB, D2XX, TCP.
extern const std::array<TransportRow, kTransportCount> kTransports;

// The row of this --transport word, or null.
const TransportRow* FindTransport(std::string_view name);
// The row's place in kTransports.
std::size_t TransportIndex(const TransportRow& row);
// The row whose driver the table holds now, or null (the start state, auto-detection).
const TransportRow* SelectedTransport();
// The rows' titles as a sentence lists them, in detection order: "bulk USB, D2XX and TCP".
std::string TransportTitlesInOrder();

// Fills the driver table with the row's driver, after closing another driver's open device and
// unloading every other row's library.
void SelectTransport(const TransportRow& row);
// Auto-detection tries the row first, then the others in detection order.
void SetDetectOrderFirst(const TransportRow& row);

// Every transport's boxes (or those of one row) in detection order.
BoxList ListBoxes(const ListScope& scope, const TransportRow* only = nullptr);

}  // namespace brenvale

// Which box an update writes, for a front end that lets the user pick one: the boxes the USB
// transports list (and a network box the user named), each as one line of text, the box an
// update is to open, and its version read before anything is written.
#pragma once

#include <cstdint>
#include <string>

#include "transport/box_list.h"
#include "transport/transport_rows.h"

namespace brenvale {

// The box an update opens: a transport row and the box named after its option (a serial, a
// port or path, HOST[:PORT]); empty: the single box that transport finds. The default is the
// single box on the D2XX driver.
struct BoxTarget {
  const TransportRow* transport = FindTransport("d2xx");
  std::string box;

  bool operator==(const BoxTarget&) const = default;
};

// The boxes the USB transports list, in detection order, without opening any (so that a box
// another program uses is never disturbed), then the network box at networkHost
// (HOST[:PORT]; empty: none), which is listed as named, without a connection to it.
BoxList ListChoosableBoxes(const std::string& networkHost);

// Whether a row's boxes are reached over the network (listed only when named).
bool IsNetworkTransport(const TransportRow& row);

// The listing's entry of the network box at host (HOST[:PORT]), as named.
BoxListEntry NetworkBoxEntry(const std::string& host);

// The box in one line: "KS000001 (USB, D2XX)", "port 1-2.3 (USB, bulk USB)",
// "10.0.0.7:50000 (network, TCP)"; text from outside with its control characters escaped.
std::string DescribeBox(const BoxListEntry& box);

// What identifies a box from one listing to the next: its transport and its name there.
std::string BoxKey(const BoxListEntry& box);

// The box an update of list.boxes[index] opens. A listing of that one box alone on the D2XX
// driver keeps the default (the single box the driver finds, as the window has always done);
// every other box is named, so that the box written is the one picked.
BoxTarget TargetOf(const BoxList& list, std::size_t index);

// Names the target's box for its transport and no box for the others, as the console's options
// do; raises CError eNetConnect when a network name cannot be resolved.
void ChooseTargetBox(const BoxTarget& target);

// The box's version before an update, read by connecting to it and ending the link: nothing is
// erased or written.
struct BoxReading {
  bool read = false;
  std::uint32_t versionWord = 0;  // the version word the box reported at the connect
  std::string serial;             // the opened box's serial, empty where it has none
  unsigned stringId = 0;          // when not read: the failure's string-table text
  std::string cause;              // and its cause, empty when there is none to add
};
BoxReading ReadBoxVersion(const BoxTarget& target);

}  // namespace brenvale

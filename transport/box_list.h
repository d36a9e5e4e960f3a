// The boxes each transport can see, found without writing to any device. Each driver lists its
// own boxes with its own library (transport_rows.h runs them in detection order); this header
// holds what they fill in and how the list is told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvale {

enum class BoxState {
  kFree,       // it opened (and was closed again)
  kHeld,       // another program holds it (its open failed)
  kPresent,    // listed; whether it is free is not known without opening it
  kReachable,  // a network endpoint that took a connection
  kBusy,       // a network endpoint that took a connection and closed it at once: it serves
               // another client
};

// "free", "held", "present", "reachable", "busy".
const char* BoxStateName(BoxState state);

struct BoxListEntry {
  std::string transport;    // the row's name: "d2xx", "winusb", "tcp"
  std::string serial;       // empty where the transport has none
  std::string description;  // the chip's description, the device path, the endpoint
  BoxState state;
  // What names this box on the command line after the row's box option (--serial KS1,
  // --port 1-2.3, --host 10.0.0.7:50000).
  std::string choice;
};

struct BoxList {
  std::vector<BoxListEntry> boxes;
  // One line per transport that could not be asked ("d2xx: FT_ListDevices returned ...").
  std::vector<std::string> problems;
};

// How far a listing goes.
struct ListScope {
  // Open each USB box for a moment to tell a free one from one another program holds, and
  // watch each network connection for the box turning it away (busy). Off, a listing opens no
  // USB box (state kPresent), so that it never disturbs a box in use, and a network box that
  // takes a connection is kReachable at once.
  bool probe = true;
  // The network endpoints to try (HOST[:PORT]); none: the TCP driver's endpoint, unless
  // namedHostsOnly (update --all and watch take the network only where the user named it).
  std::vector<std::string> hosts;
  bool namedHostsOnly = false;
  std::uint32_t connectTimeoutMs = 1000;
};

// How many USB devices with the box's ID have a device node this user may not open (Linux
// sysfs and /dev/bus/usb); 0 where that cannot be told.
int CountBoxesWithoutPermission();

// The version of the JSON list's layout: a consumer checks it before it reads the boxes.
inline constexpr int kBoxListSchema = 1;

// The list as JSON: {"schema": 1, "boxes": [{transport, serial, description, state, choice},
// ...]}. Text is written as valid UTF-8: a byte that is not part of valid UTF-8 is taken as
// Latin-1.
std::string BoxListJson(const BoxList& list);

}  // namespace brenvale

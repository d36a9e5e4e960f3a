// The boxes each transport can see, found without writing to any device: the D2XX library's
// device list (each device opened and closed again to read its ID, which tells a held one), the
// bulk-USB library's device paths, and a connection attempt to the network endpoint.
#pragma once

#include <string>
#include <vector>

#include "transport/tcp_driver.h"

namespace brenvale {

enum class BoxState {
  kFree,       // it opened (and was closed again)
  kHeld,       // another program holds it (its open failed)
  kPresent,    // listed; whether it is free is not known without opening it
  kReachable,  // a network endpoint that took a connection
};

const char* BoxStateName(BoxState state);

struct BoxListEntry {
  std::string transport;  // "d2xx", "winusb", "tcp"
  std::string serial;     // empty where the transport has none
  std::string description;
  BoxState state;
};

struct BoxList {
  std::vector<BoxListEntry> boxes;
  // One line per transport that could not be asked ("d2xx: FT_ListDevices returned ...").
  std::vector<std::string> problems;
};

// The boxes on the D2XX library: devices with the box's ID, and held devices that carry the
// box's description (a held device's ID cannot be read).
void ListD2xxBoxes(BoxList& list);
// The devices of the box's bulk interface.
void ListWinUsbBoxes(BoxList& list);
// The network endpoint, when it takes a connection within timeoutMs (nothing is sent).
void ListTcpBox(const TcpEndpoint& endpoint, std::uint32_t timeoutMs, BoxList& list);

// How many USB devices with the box's ID have a device node this user may not open (Linux
// sysfs and /dev/bus/usb); 0 where that cannot be told.
int CountBoxesWithoutPermission();

// The list as a JSON array of objects {transport, serial, description, state}.
std::string BoxListJson(const BoxList& list);

}  // namespace brenvale

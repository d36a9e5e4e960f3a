// What the simulated bulk-USB library presents, and its text form.
//
// The text is a list of key=value settings separated by ';' (blanks ignored), for example
//   "devices=1;endpoints=interrupt:0x83,bulk:0x02,bulk:0x81;write=accept"
// Keys:
//   devices=<n>        boxes present, each its own box model (default 1; 0 = no device)
//   endpoints=<list>   the interface's endpoints in index order, each <type>:<address>, type one
//                      of bulk, interrupt, isochronous; bit 7 of the address marks an IN
//                      endpoint (default bulk:0x02,bulk:0x81)
//   write=accept|ignore  ignore: the box takes no bytes, so OUT transfers never complete
//   open=ok|fail       fail: the device file cannot be opened
//   init=ok|fail       fail: the interface cannot be claimed
//   firmware=<hex>     the version digits the box reports before an update (default 0x1000)
//   latency=<ms>       the box's replies can be read only that many milliseconds after the
//                      write that caused them (default 0)
//   fail=none|io|pipe|no_device|overflow|timeout
//                      every transfer ends in that libusb error (LIBUSB_ERROR_IO, _PIPE: a
//                      stall, ...) at the first look at it, having moved nothing (default none)
// The library reads the environment variable BRENVALE_WINUSB_SIM at its first call; an empty
// or unset variable gives the defaults. An unknown key, a malformed value or a field without '='
// refuses the whole text: the library reports "field <n> '<field>': <what is wrong>" on standard
// error, presents no device, and UsbSetup_GetClassDevs fails (nullptr, errno EINVAL) until a
// valid configuration is set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/winusb_api.h"

namespace brenvale::sim::winusb {

inline constexpr char kConfigVariable[] = "BRENVALE_WINUSB_SIM";

struct EndpointConfig {
  USBD_PIPE_TYPE type;
  std::uint8_t address;
};

struct SimConfig {
  int devices = 1;
  std::vector<EndpointConfig> endpoints = {{UsbdPipeTypeBulk, 0x02}, {UsbdPipeTypeBulk, 0x81}};
  bool acceptWrites = true;
  bool openFails = false;
  bool initFails = false;
  std::uint16_t firmwareVersion = 0x1000;
  std::uint32_t latencyMs = 0;
  WinUsbTransferStatus transferError = kWinUsbTransferOk;
};

// Parses the text form; nullopt when a setting is unknown or malformed, with error set to a
// one-line reason naming the field (counted from 1) and what is wrong with it.
std::optional<SimConfig> ParseSimConfig(const std::string& text, std::string& error);

}  // namespace brenvale::sim::winusb

// What the simulated bulk-USB library presents, and its text form.
//
// The text is a list of key=value settings separated by ';' (blanks ignored), for example
//   "devices=1;endpoints=interrupt:0x83,bulk:0x02,bulk:0x81;write=accept"
// An empty text (or an unset BRENVALE_WINUSB_SIM) presents no device; any setting presents the
// boxes it describes, one unless devices= says otherwise. Numbers are decimal, or hexadecimal
// with 0x; versions only hexadecimal with 0x (sim/box_model/setting_number.h).
// Keys:
//   devices=<n>        boxes present, each its own box model, 0 to 8 (default 1)
//   endpoints=<list>   the interface's endpoints in index order, each <type>:<address>, type one
//                      of bulk, interrupt, isochronous; bit 7 of the address marks an IN
//                      endpoint (default bulk:0x02,bulk:0x81)
//   write=accept|ignore  ignore: the box takes no bytes, so OUT transfers never complete
//   open=ok|fail       fail: the device file cannot be opened
//   init=ok|fail       fail: the interface cannot be claimed
//   firmware=0x1000    the version the box reports before an update (default 0x1000)
//   latency=<ms>       the box's replies can be read only that many milliseconds after the
//                      write that caused them (default 0)
//   fail=none|io|pipe|no_device|overflow|timeout
//                      every transfer ends in that libusb error (LIBUSB_ERROR_IO, _PIPE: a
//                      stall, ...) at the first look at it, having moved nothing (default none)
//   flash-in=<path>    flash contents each box starts from: a regular file of raw bytes from
//                      address 0, read while parsing, no larger than the flash; a shorter file
//                      overlays only the start of the factory flash
//   flash-out=<path>   where a process that opened a box (UsbSetup_OpenDeviceFile) leaves its
//                      flash, when it closes the device file and when the library is unloaded
//                      (sim_bus.h says when exactly); it must be a writable regular file, or
//                      creatable, when the text is read
// In flash-in and flash-out, {n} stands for the device's index (0 for sim-winusb:0, ...), so
// that each box has files of its own: "devices=2;flash-out=/tmp/box{n}.bin" names
// /tmp/box0.bin and /tmp/box1.bin. A flash-in without {n} starts every box from the same
// file; a flash-out for several boxes must hold {n}.
// The library reads the environment variable BRENVALE_WINUSB_SIM at its first call. An unknown
// key, a malformed value or a field without '=' refuses the whole text: the library reports
// "field <n> '<field>': <what is wrong>" on standard error, presents no device, and
// UsbSetup_GetClassDevs fails (nullptr, errno EINVAL) until a valid configuration is set.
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
  int devices = 0;
  std::vector<EndpointConfig> endpoints = {{UsbdPipeTypeBulk, 0x02}, {UsbdPipeTypeBulk, 0x81}};
  bool acceptWrites = true;
  bool openFails = false;
  bool initFails = false;
  std::uint16_t firmwareVersion = 0x1000;
  std::uint32_t latencyMs = 0;
  WinUsbTransferStatus transferError = kWinUsbTransferOk;
  // Per device, by index: the flash-in image (empty: the factory flash) and the flash-out path
  // (empty: none), with {n} replaced.
  std::vector<std::vector<std::uint8_t>> flashImages;
  std::vector<std::string> flashOuts;
};

// The device path of the device at index, as the library lists it: "sim-winusb:<index>".
std::string SimDevicePath(int index);
// The index a device path names, or -1 when it names none of that form.
int SimDeviceIndex(const std::string& path);

// Parses the text form; nullopt when a setting is unknown or malformed, with error set to a
// one-line reason naming the field (counted from 1) and what is wrong with it.
std::optional<SimConfig> ParseSimConfig(const std::string& text, std::string& error);

}  // namespace brenvale::sim::winusb

// The configuration of the simulated D2XX library: which FTDI devices are attached.
//
// Text format, one statement a line; '#' starts a comment; values that hold blanks are written
// in double quotes. With no configuration the library presents one healthy box.
//
//   list-fails                  FT_ListDevices answers FT_IO_ERROR (a broken driver)
//   device [setting ...]        one attached device, in list order; its settings:
//     id=0x0403C7D0             vendor<<16 | product (default: the box's ID of this build)
//     serial=KS000001           serial-number text (default KS00000<n>, n counting from 1)
//     description="..."         description text (default "Corvintaler SH")
//     held                      another program holds the device: FT_Open fails
//     fail=FT_SetLatencyTimer   that function answers FT_IO_ERROR on this device (repeatable)
//     flash-in=<path>           flash contents to start from (a file of raw bytes)
//     flash-out=<path>          the flash is written to this file at each FT_Close and when the
//                               library is unloaded (for checks from another process)
//     firmware=0x1000           version digits the box reports before an update
//     status=0x81               every status query answered with this byte
//     no-status                 status queries never answered
//     bad-tag                   connect and version replies carry a wrong tag
//     version-after=0x1FFF      version digits reported after the write
//     cut-after=<n>             the link is cut once the box has received n bytes
//     refuse=B[:n[:0x15]]       the n-th (default first) 'B' is refused with that byte
//     silent=D[:n]              the n-th (default first) 'D' is never answered
//     latency=<ms>              the box's replies reach the receive queue only that many
//                               milliseconds after the write that caused them
//
// Example:
//   device id=0x04036001 serial=A1 description="FT232R USB UART"
//   device serial=KS4711 refuse=B:3 flash-out=/tmp/box.bin
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/box_model/box_model.h"

namespace brenvale::sim {

struct SimDeviceConfig {
  std::uint32_t id = 0;
  std::string serial;
  std::string description;
  bool held = false;
  std::set<std::string> failing;  // FT_* names that answer FT_IO_ERROR
  std::string flashIn;
  std::string flashOut;
  std::uint32_t latencyMs = 0;
  BoxConfig box;
};

struct SimD2xxConfig {
  bool listFails = false;
  std::vector<SimDeviceConfig> devices;
};

// The configuration when none is given: one healthy box.
SimD2xxConfig DefaultSimD2xxConfig();

// Parses the text format above. On a fault returns nothing and sets error to a one-line reason.
std::optional<SimD2xxConfig> ParseSimD2xxConfig(const std::string& text, std::string& error);

}  // namespace brenvale::sim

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
//     fail=FT_SetLatencyTimer   that function answers FT_IO_ERROR on this device (repeatable;
//                               one of the library's FT_* functions)
//     faulty-read               FT_Read hands out what it takes as usual but answers
//                               FT_IO_ERROR, as a read that faulted part-way does
//     flash-in=<path>           flash contents to start from (a file of raw bytes, read while
//                               parsing, no larger than the box's flash)
//     flash-out=<path>          the flash is written to this file at each FT_Close and when the
//                               library is unloaded (for checks from another process); it must
//                               be writable when the configuration is read
//     firmware=0x1000           version digits the box reports before an update
//     status=0x81               every status query answered with this byte
//     no-status                 status queries never answered
//     bad-tag                   connect and version replies carry a wrong tag
//     version-after=0x1FFF      version digits reported after the write
//     cut-after=<n>             the link is cut once the box has received n bytes
//     refuse=B[:n[:0x15]]       the n-th (default first) 'B' is refused with that byte
//     silent=D[:n]              the n-th (default first) 'D' is never answered
//                               (the letter is a flash command: one of R B X W A D S E)
//     latency=<ms>              the box's replies reach the receive queue only that many
//                               milliseconds after the write that caused them
//
// Example:
//   device id=0x04036001 serial=A1 description="FT232R USB UART"
//   device serial=KS4711 refuse=B:3 flash-out=/tmp/box.bin
//
// Anything else (an unknown statement or setting, a malformed or out-of-range number, an unknown
// command letter or function name, an unreadable or oversized flash-in, an unwritable flash-out)
// refuses the whole configuration with "line <n>: <what is wrong>".
#pragma once

#include <cstddef>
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
  bool faultyRead = false;
  std::set<std::string> failing;  // FT_* names that answer FT_IO_ERROR
  std::string flashIn;
  std::vector<std::uint8_t> flashImage;  // flash-in's bytes, at most kFlashSize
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

// Parses the text format above, reading flash-in files as it goes. On a fault returns nothing
// and sets error to a one-line reason that starts with the line number.
std::optional<SimD2xxConfig> ParseSimD2xxConfig(const std::string& text, std::string& error);

// Reads a configuration file of at most kSimD2xxConfigLimit bytes; on a fault (missing, a
// directory, unreadable, too large) returns false and sets error to a one-line reason.
inline constexpr std::size_t kSimD2xxConfigLimit = std::size_t{1} << 20;
bool ReadSimD2xxConfigFile(const std::string& path, std::string& text, std::string& error);

}  // namespace brenvale::sim

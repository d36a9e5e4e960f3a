// The configuration of the simulated D2XX library: which FTDI devices are attached.
//
// Text format, one statement a line; '#' starts a comment; values that hold blanks are written
// in double quotes. Numbers are decimal, or hexadecimal with 0x; versions only hexadecimal with
// 0x (sim/box_model/setting_number.h). With no configuration the library presents one healthy
// box.
//
//   list-fails                  FT_ListDevices answers FT_IO_ERROR (a broken driver)
//   device [setting ...]        one attached device, in list order; its settings:
//     id=0x0403C7D0             vendor<<16 | product (default: the box's ID of this build)
//     serial=KS000001           serial-number text (default KS00000<n>, n counting from 1)
//     description="..."         description text (default "Corvintaler SH")
//     held                      another program holds the device: FT_Open fails
//     fail=FT_SetLatencyTimer   that function answers FT_IO_ERROR on this device (repeatable;
//                               one of the functions this build of the library exports).
//                               FT_Open answers FT_DEVICE_NOT_OPENED instead, as for a held
//                               device; FT_ListDevices, which names no device, fails for every
//                               listing while the device is attached
//     faulty-read               FT_Read hands out what it takes as usual but answers
//                               FT_IO_ERROR, as a read that faulted part-way does
//     flash-in=<path>           flash contents to start from: a regular file of raw bytes from
//                               address 0, read while parsing, no larger than the box's flash;
//                               a shorter file overlays only the start of the factory flash
//     flash-out=<path>          where a process that opened the device leaves its flash, at
//                               FT_Close and when the library is unloaded (sim_d2xx.cpp says
//                               when exactly); it must be a writable regular file, or creatable,
//                               when the configuration is read
//     firmware=0x1000           version the box reports before an update
//     status=0x81               every status query answered with this byte
//     no-status                 status queries never answered
//     bad-tag                   connect and version replies carry a wrong tag
//     version-after=0x1FFF      version reported after the write
//     cut-after=<n>             the link is cut once the box has received n bytes
//     refuse=B[:n[:0x15]]       the n-th (default first) 'B' is not carried out and answered
//                               with that byte (default 0x15; 0x06 makes the box claim a
//                               command it did not carry out)
//     silent=D[:n]              the n-th (default first) 'D' is not carried out nor answered
//                               (the letter is a flash command: one of R B X W A D S E; one
//                               refuse or silent per letter)
//     latency=<ms>              the box's replies reach the receive queue only that many
//                               milliseconds after the write that caused them
//
// Example:
//   device id=0x04036001 serial=A1 description="FT232R USB UART"
//   device serial=KS4711 refuse=B:3 flash-out=/tmp/box.bin
//
// Anything else (an unknown statement or setting, a malformed or out-of-range number, a version
// without 0x, an unknown command letter or function name, a second fault for one command letter,
// an unreadable, oversized or not regular flash-in, an unwritable flash-out) refuses the whole
// configuration with "line <n>: <what is wrong>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/d2xx_api.h"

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

// Parses the text format above, reading flash-in files as it goes; fail= takes the names in
// functions (a build that lacks a function passes the others). On a fault returns nothing and
// sets error to a one-line reason that starts with the line number.
std::optional<SimD2xxConfig> ParseSimD2xxConfig(
    const std::string& text, std::string& error,
    std::span<const char* const> functions = kD2xxFunctionNames);

// Reads a configuration file of at most kSimD2xxConfigLimit bytes; on a fault (missing, a
// directory, unreadable, too large) returns false and sets error to a one-line reason.
inline constexpr std::size_t kSimD2xxConfigLimit = std::size_t{1} << 20;
bool ReadSimD2xxConfigFile(const std::string& path, std::string& text, std::string& error);

}  // namespace brenvale::sim

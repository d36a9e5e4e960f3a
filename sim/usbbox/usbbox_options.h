// Command-line options of brenvale-usbbox. The box's own options (firmware version, faults,
// reply latency, flash file) are those of brenvale-boxsim, parsed by the same code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/box_server/server_options.h"

namespace brenvale::sim {

enum class Personality { Ftdi, Bulk };

struct UsbBoxOptions {
  Personality personality = Personality::Ftdi;
  std::string udc;   // device controller; empty: the first the system has
  std::string name;  // configfs gadget name; empty: one made from the process id
  std::optional<std::uint16_t> vendorId;   // default: the build's ID of the personality
  std::optional<std::uint16_t> productId;
  std::string manufacturer = "KESTRAN";
  std::string product = "Corvintaler SH";
  std::string serial = "KS000001";
  std::optional<std::string> trace;  // file that gets one line per control request
  ServerOptions box;                 // host and port are not accepted
  bool help = false;
};

// Parses the arguments after the program name. Throws OptionError.
UsbBoxOptions ParseUsbBoxOptions(const std::vector<std::string>& args);

std::string UsbBoxUsage();

}  // namespace brenvale::sim

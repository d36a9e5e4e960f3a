/*
 * Splits the command line between the USB device's own options and the box server's parser, and
 * builds a UsbBoxOptions from both. Each argument's name is matched against the own-option list.
 * Own options are applied here, taking their value after '=' or from the next argument. All other
 * arguments are kept in their order and handed to ParseServerOptions afterwards. The server's
 * network options are refused before either parser sees them.
 */
#include "sim/usbbox/usbbox_options.h"

#include <cstdlib>

namespace brenvale::sim {

namespace {

// The options of our own; everything else goes to the box server's parser.
const char* const kOwnOptions[] = {"--personality", "--udc",    "--name",   "--usb-id",
                                   "--manufacturer", "--product", "--serial", "--trace"};

bool IsOwnOption(const std::string& name) {
  for (const char* own : kOwnOptions) {
    if (name == own) return true;
  }
  return false;
}

// Accepts only text that strtoul reads completely in base 16 and that fits 16 bits: "0403" gives
// 0x0403, "10000" is too large and "12g" stops at 'g', so both throw.
std::uint16_t ParseHexId(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  // The empty check matters because strtoul on "" returns 0 with end already at the terminator, so
  // "--usb-id :6001" would otherwise yield vendor ID 0.
  if (text.empty() || *end != '\0' || value > 0xFFFF) {
    throw OptionError(option + ": '" + text + "' is not a 16-bit hexadecimal ID");
  }
  return static_cast<std::uint16_t>(value);
}

// Only called for names that IsOwnOption accepted, so the final else is reached by "--trace"
// alone. An option given twice keeps its last value.
void ApplyOwnOption(UsbBoxOptions& options, const std::string& name, const std::string& value) {
  // Catches "--trace=" as well as an explicitly empty next argument.
  if (value.empty()) throw OptionError(name + ": needs a value");
  if (name == "--personality") {
    if (value == "ftdi") options.personality = Personality::Ftdi;
    else if (value == "bulk") options.personality = Personality::Bulk;
    else throw OptionError(name + ": '" + value + "' is neither ftdi nor bulk");
  } else if (name == "--udc") {
    options.udc = value;
  } else if (name == "--name") {
    options.name = value;
  } else if (name == "--usb-id") {
    // Splits at the first colon: "0403:6001" gives vendor 0x0403 and product 0x6001, while
    // "0403:60:01" fails because the product text "60:01" contains a colon.
    const auto colon = value.find(':');
    if (colon == std::string::npos) throw OptionError(name + ": expected VID:PID, got '" + value + "'");
    options.vendorId = ParseHexId(name, value.substr(0, colon));
    options.productId = ParseHexId(name, value.substr(colon + 1));
  } else if (name == "--manufacturer") {
    options.manufacturer = value;
  } else if (name == "--product") {
    options.product = value;
  } else if (name == "--serial") {
    options.serial = value;
  } else {
    options.trace = value;
  }
}

}  // namespace

UsbBoxOptions ParseUsbBoxOptions(const std::vector<std::string>& args) {
  UsbBoxOptions options;
  std::vector<std::string> boxArgs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto equals = arg.find('=');
    // Only "--" arguments are cut at '=', so "--udc=musb" is matched as "--udc" and "-h" is
    // compared whole and falls through to the box parser. Without '=', find returns npos and
    // substr keeps the whole argument.
    const std::string name = arg.starts_with("--") ? arg.substr(0, equals) : arg;
    // The box server's network options mean nothing to a USB device.
    if (name == "--host" || name == "--port" || name == "--idle-limit") {
      throw OptionError("unknown option '" + name + "'");
    }
    // Arguments that are not own options, values included, pass through unchanged; "--latency 10"
    // reaches the box parser as two arguments.
    if (!IsOwnOption(name)) {
      boxArgs.push_back(arg);
      continue;
    }
    if (equals != std::string::npos) {
      ApplyOwnOption(options, name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is consumed as the value even if it starts with "--", so "--trace
      // --bulk" traces to a file named "--bulk".
      ApplyOwnOption(options, name, args[++i]);
    } else {
      // An own option as the very last argument without '=' has no value to take.
      throw OptionError(name + ": needs a value");
    }
  }
  // Runs only after the whole loop, so an error in an own option is reported before any box option
  // is parsed.
  options.box = ParseServerOptions(boxArgs);
  // Help is recognised only by the box parser, since "-h" and "--help" are not own options.
  options.help = options.box.help;
  return options;
}

std::string UsbBoxUsage() {
  return R"(Usage: brenvale-usbbox [OPTION]...
Presents a simulated Corvintaler SH box as a real USB device through the Linux USB gadget
framework (configfs and FunctionFS; needs root, the libcomposite and usb_f_fs modules and
configfs mounted on /sys/kernel/config). On a board with a USB device controller, a PC attached
to it sees the box.

  --personality ftdi|bulk     ftdi (default): the box's FTDI chip, with its vendor requests, a
                              64-word EEPROM (blank at start) and the two modem-status bytes at
                              the start of every bulk-IN packet, sent every latency period;
                              bulk: the box's generic bulk interface (one bulk OUT, one bulk IN)
  --udc NAME                  device controller to attach to (default: the first listed in
                              /sys/class/udc)
  --name NAME                 configfs gadget name (default brenvale-PID); FunctionFS is
                              mounted on /dev/ffs-NAME
  --usb-id VID:PID            hexadecimal USB ID in place of the build's ID of the personality
  --manufacturer TEXT, --product TEXT, --serial TEXT
                              the device's strings (default KESTRAN, Corvintaler SH, KS000001)
  --trace FILE                append one line per vendor control request to FILE
  --firmware-version VERSION  version the box reports before the update, in hexadecimal with
                              0x (default 0x1000; 0x2001 is version 2.0.0.1)
  --refuse CMD[,N[,BYTE]]     answer the Nth (default 1st) flash command CMD (R B X W A D S E)
                              with BYTE (default 0x15) in place of 0x06
  --silent CMD[,N]            never answer the Nth (default 1st) flash command CMD
  --status BYTE               answer every status query with BYTE (0x80 ready, 0x81, 0x82, ...)
  --no-status                 never answer a status query
  --no-fill-reply             stay silent after the resync fill pattern
  --bad-tag                   connect and version replies carry a wrong tag
  --version-after-write VERSION
                              version reported after the write, in place of the image's
  --cut-after N               stop answering once the box has received N bytes
  --latency MS                wait MS milliseconds before each reply (default 0)
  --flash-in FILE             start from the flash memory in FILE (raw, from address 0; a
                              regular file no larger than the flash; a shorter file leaves
                              the rest as from the factory)
  --flash-out FILE            write the flash memory (raw, from address 0) to FILE at exit
  -h, --help                  show this text

Numbers are decimal, or hexadecimal with 0x; --usb-id takes hexadecimal digits as lsusb shows
them.

The program prints "attached to UDC" once bound, and "enabled" or "disabled" whenever the host
configures or drops the device. SIGUSR1 makes the box miss its bulk-IN packets for one second
(a transient fault the host must ride out). SIGINT or SIGTERM detaches the device and ends the
program cleanly; bad options end it with exit status 2.
)";
}

}  // namespace brenvale::sim

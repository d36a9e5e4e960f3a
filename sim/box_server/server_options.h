// Command-line options of the box server, brenvale-boxsim.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/box_model/box_model.h"
#include "sim/box_server/box_server.h"

namespace brenvale::sim {

inline constexpr char kDefaultServerHost[] = "127.0.0.1";
inline constexpr std::uint16_t kDefaultServerPort = 50000;

struct ServerOptions {
  std::string host = kDefaultServerHost;
  std::uint16_t port = kDefaultServerPort;  // 0: the system picks a free port
  BoxConfig box;                             // firmware version and injected faults
  std::uint32_t latencyMs = 0;               // from a command to its reply
  std::uint32_t idleLimitMs = kDefaultIdleLimitMs;  // a client idle this long is dropped
  std::optional<std::string> flashIn;        // the flash the box starts from
  std::optional<std::string> flashOut;       // where the flash is written at exit
  bool help = false;
  bool version = false;
};

// A bad option; what() names it and says what is wrong.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws OptionError.
ServerOptions ParseServerOptions(const std::vector<std::string>& args);

// The text that --help prints.
std::string ServerUsage();

// The line that --version prints: the program's name and version.
std::string ServerVersion();

}  // namespace brenvale::sim

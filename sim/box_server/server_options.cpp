#include "sim/box_server/server_options.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace brenvale::sim {
namespace {

constexpr std::string_view kFlashLetters = "RBXWADSE";

[[noreturn]] void Fail(const std::string& option, const std::string& what) {
  throw OptionError(option + ": " + what);
}

// An unsigned number: decimal, or hexadecimal with 0x (base 16 for every form if hex is set).
std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t max,
                          bool hex = false) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
    Fail(option, "expected a number, got '" + text + "'");
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') {
    Fail(option, "expected a number, got '" + text + "'");
  }
  if (value > max) Fail(option, "'" + text + "' is above " + std::to_string(max));
  return value;
}

std::uint8_t ParseByte(const std::string& option, const std::string& text) {
  return static_cast<std::uint8_t>(ParseNumber(option, text, 0xFF));
}

std::uint16_t ParseVersion(const std::string& option, const std::string& text) {
  return static_cast<std::uint16_t>(ParseNumber(option, text, 0xFFFF, /*hex=*/true));
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// "CMD[,N[,BYTE]]" for --refuse, "CMD[,N]" for --silent.
void AddCommandFault(ServerOptions& options, const std::string& option, const std::string& text,
                     CommandFault::Kind kind) {
  const auto parts = SplitCommas(text);
  const std::size_t maxParts = kind == CommandFault::Kind::Refuse ? 3 : 2;
  if (parts.size() > maxParts) Fail(option, "too many fields in '" + text + "'");
  const std::string& letter = parts[0];
  if (letter.size() != 1 || kFlashLetters.find(letter[0]) == std::string_view::npos) {
    Fail(option, "'" + letter + "' is not a flash command (one of R B X W A D S E)");
  }
  CommandFault fault;
  fault.kind = kind;
  if (parts.size() > 1) {
    fault.occurrence = static_cast<int>(
        ParseNumber(option, parts[1], static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
    if (fault.occurrence == 0) Fail(option, "occurrences count from 1");
  }
  if (parts.size() > 2) fault.reply = ParseByte(option, parts[2]);
  if (!options.box.faults.command.emplace(letter[0], fault).second) {
    Fail(option, "a fault for '" + letter + "' is already set");
  }
}

// Walks the arguments; each option takes its value as the next argument or after '='.
class ArgumentReader {
 public:
  explicit ArgumentReader(const std::vector<std::string>& args) : m_args(args) {}

  bool Next() {
    if (m_index >= m_args.size()) return false;
    const std::string& arg = m_args[m_index++];
    const auto equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string::npos) {
      m_name = arg.substr(0, equals);
      m_inlineValue = arg.substr(equals + 1);
    } else {
      m_name = arg;
      m_inlineValue.reset();
    }
    return true;
  }
  const std::string& Name() const { return m_name; }
  std::string Value() {
    if (m_inlineValue) return *m_inlineValue;
    if (m_index >= m_args.size()) Fail(m_name, "needs a value");
    return m_args[m_index++];
  }
  void NoValue() const {
    if (m_inlineValue) Fail(m_name, "takes no value");
  }

 private:
  const std::vector<std::string>& m_args;
  std::size_t m_index = 0;
  std::string m_name;
  std::optional<std::string> m_inlineValue;
};

}  // namespace

ServerOptions ParseServerOptions(const std::vector<std::string>& args) {
  ServerOptions options;
  BoxFaults& faults = options.box.faults;
  ArgumentReader reader(args);
  while (reader.Next()) {
    const std::string name = reader.Name();
    if (name == "--help" || name == "-h") {
      reader.NoValue();
      options.help = true;
    } else if (name == "--host") {
      options.host = reader.Value();
      if (options.host.empty()) Fail(name, "needs an address");
    } else if (name == "--port") {
      options.port = static_cast<std::uint16_t>(ParseNumber(name, reader.Value(), 0xFFFF));
    } else if (name == "--firmware-version") {
      options.box.firmwareVersion = ParseVersion(name, reader.Value());
    } else if (name == "--refuse") {
      AddCommandFault(options, name, reader.Value(), CommandFault::Kind::Refuse);
    } else if (name == "--silent") {
      AddCommandFault(options, name, reader.Value(), CommandFault::Kind::Silent);
    } else if (name == "--status") {
      faults.status = ParseByte(name, reader.Value());
    } else if (name == "--no-status") {
      reader.NoValue();
      faults.noStatus = true;
    } else if (name == "--no-fill-reply") {
      reader.NoValue();
      faults.noFillReply = true;
    } else if (name == "--bad-tag") {
      reader.NoValue();
      faults.badTag = true;
    } else if (name == "--version-after-write") {
      faults.versionAfterWrite = ParseVersion(name, reader.Value());
    } else if (name == "--cut-after") {
      faults.cutAfterBytes = ParseNumber(name, reader.Value(), std::numeric_limits<std::uint64_t>::max());
    } else if (name == "--latency") {
      options.latencyMs = static_cast<std::uint32_t>(ParseNumber(name, reader.Value(), 60'000));
    } else if (name == "--flash-out") {
      options.flashOut = reader.Value();
      if (options.flashOut->empty()) Fail(name, "needs a file name");
    } else {
      throw OptionError("unknown option '" + name + "'");
    }
  }
  return options;
}

std::string ServerUsage() {
  return R"(Usage: brenvale-boxsim [OPTION]...
Serves a simulated Corvintaler SH box on TCP, one connection at a time. Each connection sees
the box as after power-up; its flash memory lasts as long as the server.

  --host ADDR                 address to listen on (default 127.0.0.1)
  --port N                    TCP port (default 50000; 0 picks a free port)
                              The server prints "listening on ADDR:PORT" once it listens.
  --firmware-version HEX      version the box reports before the update (default 1000)
  --refuse CMD[,N[,BYTE]]     answer the Nth (default 1st) flash command CMD (R B X W A D S E)
                              with BYTE (default 0x15) in place of 0x06
  --silent CMD[,N]            never answer the Nth (default 1st) flash command CMD
  --status BYTE               answer every status query with BYTE (0x80 ready, 0x81, 0x82, ...)
  --no-status                 never answer a status query
  --no-fill-reply             stay silent after the resync fill pattern
  --bad-tag                   connect and version replies carry a wrong tag
  --version-after-write HEX   version reported after the write, in place of the image's
  --cut-after N               cut each connection once the box has received N bytes on it
  --latency MS                wait MS milliseconds before each reply (default 0)
  --flash-out FILE            write the flash memory (raw, from address 0) to FILE at exit
  -h, --help                  show this text

Numbers are decimal or 0x-prefixed hexadecimal; HEX versions are hexadecimal digits
(2001 is version 2.0.0.1). SIGINT or SIGTERM ends the server cleanly. Bad options end it with
exit status 2.
)";
}

}  // namespace brenvale::sim

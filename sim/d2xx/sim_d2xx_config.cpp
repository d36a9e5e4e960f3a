#include "sim/d2xx/sim_d2xx_config.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>

#include "platform/config.h"
#include "platform/d2xx_api.h"

using namespace brenvale;

namespace brenvale::sim {
namespace {

constexpr char kDefaultDescription[] = "Corvintaler SH";
// The commands a fault can hit: the loader's flash commands.
constexpr std::string_view kFlashLetters = "RBXWADSE";
std::string DefaultSerial(std::size_t number) {
  std::string digits = std::to_string(number);
  return "KS" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

SimDeviceConfig DefaultDevice(std::size_t number) {
  SimDeviceConfig device;
  device.id = config::kBoxUsbId;
  device.serial = DefaultSerial(number);
  device.description = kDefaultDescription;
  return device;
}

std::string ErrnoText() { return std::strerror(errno); }

// Reads at most limit bytes of a file; one byte more means it is too large. Reading stops there,
// so an endless source (/dev/zero) costs no more than limit + 1 bytes.
bool ReadBounded(const std::string& path, std::size_t limit, std::string& bytes,
                 std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open '" + path + "': " + ErrnoText();
    return false;
  }
  bytes.assign(limit + 1, '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  const std::string why = failed ? ErrnoText() : std::string();
  std::fclose(file);
  if (failed) {
    error = "cannot read '" + path + "': " + why;
    return false;
  }
  if (got > limit) {
    error = "'" + path + "' is larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  bytes.resize(got);
  return true;
}

// A file the library may write later: an existing file that is writable, or a new one in an
// existing writable folder.
std::string WhyNotWritable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "'" + path + "' is a directory";
    if (::access(path.c_str(), W_OK) != 0) return "cannot write '" + path + "': " + ErrnoText();
    return {};
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot create '" + path + "': " + ErrnoText();
  }
  return {};
}

// Splits a line into blank-separated words; a double-quoted stretch keeps its blanks.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = true;
      inWord = true;
    } else if (c == '#') {
      break;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) {
    error = "unterminated quote";
    return false;
  }
  if (inWord) words.push_back(word);
  return true;
}

// Decimal or 0x-hexadecimal digits only: strtoull alone would take a sign ("-1" as the largest
// value), leading blanks and out-of-range values (clamped).
bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0' && errno == 0 && value <= limit;
}

std::string NumberError(const std::string& key, const std::string& value, std::uint64_t limit) {
  return key + "='" + value + "' is not a number from 0 to " + std::to_string(limit);
}

// "B", "B:3", "B:3:0x15".
std::string ParseCommandFault(const std::string& key, const std::string& text,
                              CommandFault::Kind kind, BoxFaults& faults) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ':');) parts.push_back(part);
  const std::size_t maxParts = kind == CommandFault::Kind::Silent ? 2 : 3;
  if (parts.empty() || parts.size() > maxParts) {
    return key + "='" + text + "' has the wrong number of ':' fields";
  }
  if (parts[0].size() != 1 || kFlashLetters.find(parts[0][0]) == std::string_view::npos) {
    return key + ": '" + parts[0] + "' is not a flash command (one of R B X W A D S E)";
  }
  CommandFault fault;
  fault.kind = kind;
  std::uint64_t number = 0;
  if (parts.size() >= 2) {
    if (!ParseNumber(parts[1], 1000000, number) || number == 0) {
      return key + ": occurrence '" + parts[1] + "' is not a number from 1 to 1000000";
    }
    fault.occurrence = static_cast<int>(number);
  }
  if (parts.size() == 3) {
    if (!ParseNumber(parts[2], 0xFF, number)) return key + ": reply '" + parts[2] + "' is not a byte";
    fault.reply = static_cast<std::uint8_t>(number);
  }
  faults.command[parts[0][0]] = fault;
  return {};
}

std::string ApplyFlag(const std::string& key, SimDeviceConfig& device) {
  BoxFaults& faults = device.box.faults;
  if (key == "held") {
    device.held = true;
  } else if (key == "faulty-read") {
    device.faultyRead = true;
  } else if (key == "no-status") {
    faults.noStatus = true;
  } else if (key == "bad-tag") {
    faults.badTag = true;
  } else {
    return "unknown setting '" + key + "'";
  }
  return {};
}

std::string ApplyFlashIn(const std::string& path, SimDeviceConfig& device) {
  std::string bytes;
  std::string error;
  if (!ReadBounded(path, kFlashSize, bytes, error)) return "flash-in: " + error;
  device.flashIn = path;
  device.flashImage.assign(bytes.begin(), bytes.end());
  return {};
}

// A setting with a value; returns what is wrong with it, or nothing.
std::string ApplyValue(const std::string& key, const std::string& value,
                       SimDeviceConfig& device) {
  BoxFaults& faults = device.box.faults;
  std::uint64_t number = 0;
  auto numberIn = [&](std::uint64_t limit) {
    return ParseNumber(value, limit, number) ? std::string() : NumberError(key, value, limit);
  };
  std::string error;
  if (key == "id") {
    if ((error = numberIn(0xFFFFFFFF)).empty()) device.id = static_cast<std::uint32_t>(number);
  } else if (key == "serial") {
    device.serial = value;
  } else if (key == "description") {
    device.description = value;
  } else if (key == "fail") {
    // Only the library's own functions: a misspelt name would otherwise inject nothing.
    if (std::find(std::begin(kD2xxFunctionNames), std::end(kD2xxFunctionNames), value) ==
        std::end(kD2xxFunctionNames)) {
      return "fail: '" + value + "' is not a function of this library";
    }
    device.failing.insert(value);
  } else if (key == "flash-in") {
    return ApplyFlashIn(value, device);
  } else if (key == "flash-out") {
    if (!(error = WhyNotWritable(value)).empty()) return "flash-out: " + error;
    device.flashOut = value;
  } else if (key == "firmware") {
    if ((error = numberIn(0xFFFF)).empty()) {
      device.box.firmwareVersion = static_cast<std::uint16_t>(number);
    }
  } else if (key == "version-after") {
    if ((error = numberIn(0xFFFF)).empty()) {
      faults.versionAfterWrite = static_cast<std::uint16_t>(number);
    }
  } else if (key == "status") {
    if ((error = numberIn(0xFF)).empty()) faults.status = static_cast<std::uint8_t>(number);
  } else if (key == "latency") {
    if ((error = numberIn(60000)).empty()) device.latencyMs = static_cast<std::uint32_t>(number);
  } else if (key == "cut-after") {
    if ((error = numberIn(UINT64_MAX)).empty()) faults.cutAfterBytes = number;
  } else if (key == "refuse") {
    return ParseCommandFault(key, value, CommandFault::Kind::Refuse, faults);
  } else if (key == "silent") {
    return ParseCommandFault(key, value, CommandFault::Kind::Silent, faults);
  } else if (key == "held" || key == "faulty-read" || key == "no-status" || key == "bad-tag") {
    return "'" + key + "' takes no value";
  } else {
    return "unknown setting '" + key + "'";
  }
  return error;
}

std::string ApplySetting(const std::string& word, SimDeviceConfig& device) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) return ApplyFlag(word, device);
  return ApplyValue(word.substr(0, equals), word.substr(equals + 1), device);
}

// One line's statement; returns what is wrong with it, or nothing.
std::string ApplyStatement(const std::vector<std::string>& words, SimD2xxConfig& config) {
  if (words[0] == "list-fails") {
    if (words.size() != 1) return "list-fails takes no settings";
    config.listFails = true;
    return {};
  }
  if (words[0] != "device") return "unknown statement '" + words[0] + "'";
  SimDeviceConfig device = DefaultDevice(config.devices.size() + 1);
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string error = ApplySetting(words[i], device);
    if (!error.empty()) return error;
  }
  config.devices.push_back(std::move(device));
  return {};
}

}  // namespace

SimD2xxConfig DefaultSimD2xxConfig() {
  SimD2xxConfig config;
  config.devices.push_back(DefaultDevice(1));
  return config;
}

std::optional<SimD2xxConfig> ParseSimD2xxConfig(const std::string& text, std::string& error) {
  SimD2xxConfig config;
  std::stringstream stream(text);
  int lineNumber = 0;
  for (std::string line; std::getline(stream, line);) {
    ++lineNumber;
    std::vector<std::string> words;
    std::string why;
    if (SplitWords(line, words, why) && !words.empty()) why = ApplyStatement(words, config);
    if (!why.empty()) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return std::nullopt;
    }
  }
  return config;
}

bool ReadSimD2xxConfigFile(const std::string& path, std::string& text, std::string& error) {
  return ReadBounded(path, kSimD2xxConfigLimit, text, error);
}

}  // namespace brenvale::sim

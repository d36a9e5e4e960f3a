#include "sim/d2xx/sim_d2xx_config.h"

#include <cstdlib>
#include <sstream>

#include "platform/config.h"

using namespace brenvale;

namespace brenvale::sim {
namespace {

constexpr char kDefaultDescription[] = "Corvintaler SH";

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

bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0' && value <= limit;
}

// "B", "B:3", "B:3:0x15".
bool ParseCommandFault(const std::string& text, CommandFault::Kind kind, BoxFaults& faults) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ':');) parts.push_back(part);
  if (parts.empty() || parts.size() > 3 || parts[0].size() != 1) return false;
  if (kind == CommandFault::Kind::Silent && parts.size() > 2) return false;
  CommandFault fault;
  fault.kind = kind;
  std::uint64_t number = 0;
  if (parts.size() >= 2) {
    if (!ParseNumber(parts[1], 1000000, number) || number == 0) return false;
    fault.occurrence = static_cast<int>(number);
  }
  if (parts.size() == 3) {
    if (!ParseNumber(parts[2], 0xFF, number)) return false;
    fault.reply = static_cast<std::uint8_t>(number);
  }
  faults.command[parts[0][0]] = fault;
  return true;
}

bool ApplySetting(const std::string& word, SimDeviceConfig& device) {
  const std::size_t equals = word.find('=');
  const std::string key = word.substr(0, equals);
  const std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
  const bool hasValue = equals != std::string::npos;
  BoxFaults& faults = device.box.faults;
  std::uint64_t number = 0;

  if (!hasValue) {
    if (key == "held") return device.held = true;
    if (key == "no-status") return faults.noStatus = true;
    if (key == "bad-tag") return faults.badTag = true;
    return false;
  }
  if (key == "id") {
    if (!ParseNumber(value, 0xFFFFFFFF, number)) return false;
    device.id = static_cast<std::uint32_t>(number);
  } else if (key == "serial") {
    device.serial = value;
  } else if (key == "description") {
    device.description = value;
  } else if (key == "fail") {
    if (value.rfind("FT_", 0) != 0) return false;
    device.failing.insert(value);
  } else if (key == "flash-in") {
    device.flashIn = value;
  } else if (key == "flash-out") {
    device.flashOut = value;
  } else if (key == "firmware" || key == "version-after") {
    if (!ParseNumber(value, 0xFFFF, number)) return false;
    if (key == "firmware") {
      device.box.firmwareVersion = static_cast<std::uint16_t>(number);
    } else {
      faults.versionAfterWrite = static_cast<std::uint16_t>(number);
    }
  } else if (key == "status") {
    if (!ParseNumber(value, 0xFF, number)) return false;
    faults.status = static_cast<std::uint8_t>(number);
  } else if (key == "latency") {
    if (!ParseNumber(value, 60000, number)) return false;
    device.latencyMs = static_cast<std::uint32_t>(number);
  } else if (key == "cut-after") {
    if (!ParseNumber(value, UINT64_MAX, number)) return false;
    faults.cutAfterBytes = number;
  } else if (key == "refuse") {
    return ParseCommandFault(value, CommandFault::Kind::Refuse, faults);
  } else if (key == "silent") {
    return ParseCommandFault(value, CommandFault::Kind::Silent, faults);
  } else {
    return false;
  }
  return true;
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
    if (!SplitWords(line, words, why)) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return std::nullopt;
    }
    if (words.empty()) continue;
    if (words[0] == "list-fails" && words.size() == 1) {
      config.listFails = true;
      continue;
    }
    if (words[0] != "device") {
      error = "line " + std::to_string(lineNumber) + ": unknown statement '" + words[0] + "'";
      return std::nullopt;
    }
    SimDeviceConfig device = DefaultDevice(config.devices.size() + 1);
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!ApplySetting(words[i], device)) {
        error = "line " + std::to_string(lineNumber) + ": bad setting '" + words[i] + "'";
        return std::nullopt;
      }
    }
    config.devices.push_back(std::move(device));
  }
  return config;
}

}  // namespace brenvale::sim

/*
 * Turns the simulated D2XX library's text configuration into a SimD2xxConfig, and reads the
 * configuration file with a size bound. ParseSimD2xxConfig splits each line into words.
 * ApplyStatement builds one SimDeviceConfig per "device" line, starting from defaults and changing
 * it with each setting in turn. ApplySetting passes bare words to ApplyFlag and key=value words to
 * ApplyValue. The first line that fails ends the parse, and the devices already built are dropped
 * with the partial config.
 */
#include "sim/d2xx/sim_d2xx_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

#include "platform/config.h"
#include "platform/d2xx_api.h"
#include "sim/box_model/flash_file.h"
#include "sim/box_model/setting_number.h"

using namespace brenvale;

namespace brenvale::sim {
namespace {

constexpr char kDefaultDescription[] = "Corvintaler SH";
// The commands a fault can hit: the loader's flash commands.
constexpr std::string_view kFlashLetters = "RBXWADSE";
// Pads the number to at least six digits: 1 gives "KS000001", while 1234567 gives "KS1234567" with
// no padding.
std::string DefaultSerial(std::size_t number) {
  std::string digits = std::to_string(number);
  return "KS" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// Device number is 1-based and only shapes the default serial; id and description are the same for
// every device.
SimDeviceConfig DefaultDevice(std::size_t number) {
  SimDeviceConfig device;
  device.id = config::kBoxUsbId;
  device.serial = DefaultSerial(number);
  device.description = kDefaultDescription;
  return device;
}

std::string ErrnoText() { return std::strerror(errno); }

// Reads at most limit bytes of a file; more means it is too large. Reading stops there, so an
// endless source (/dev/zero) costs no more than limit bytes and one piece; a short file (the
// usual case) costs no buffer of the whole limit.
bool ReadBounded(const std::string& path, std::size_t limit, std::string& bytes,
                 std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open '" + path + "': " + ErrnoText();
    return false;
  }
  bytes.clear();
  char piece[4096];
  // Loops while the text is still within limit, so at most one piece past limit is read. With
  // limit 4096 and a 4096-byte file, the second read returns 0 and the file passes. With a
  // 4097-byte file, the second read adds one byte and the size check rejects it.
  while (bytes.size() <= limit) {
    const std::size_t read = std::fread(piece, 1, sizeof piece, file);
    bytes.append(piece, read);
    // A short read means end of file or an error; ferror below tells the two apart.
    if (read < sizeof piece) break;
  }
  const bool failed = std::ferror(file) != 0;
  // The errno text is taken before fclose, which may change errno.
  const std::string why = failed ? ErrnoText() : std::string();
  std::fclose(file);
  if (failed) {
    error = "cannot read '" + path + "': " + why;
    return false;
  }
  if (bytes.size() > limit) {
    error = "'" + path + "' is larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  return true;
}

// Splits a line into blank-separated words; a double-quoted stretch keeps its blanks.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
  // inWord is kept apart from word's emptiness so that a quoted empty string still yields a word:
  // a "" b gives "a", "", "b".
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
      // A quote inside a word joins that word: ab"c d"e gives the single word "abc de".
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

// value is left unchanged when parsing fails.
bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  const std::optional<std::uint64_t> parsed = ParseSettingNumber(text, limit);
  if (parsed) value = *parsed;
  return parsed.has_value();
}

std::string NumberError(const std::string& key, const std::string& value, std::uint64_t limit) {
  return key + "='" + value + "' is not a number from 0 to " + std::to_string(limit);
}

// "B", "B:3", "B:3:0x15".
std::string ParseCommandFault(const std::string& key, const std::string& text,
                              CommandFault::Kind kind, BoxFaults& faults) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  // Splitting "B:3:0x15" gives "B", "3", "0x15"; an empty text gives no parts and is rejected
  // below.
  for (std::string part; std::getline(stream, part, ':');) parts.push_back(part);
  // A silent fault sends no reply, so it takes no reply field.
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
    // Occurrence 0 is rejected because occurrences count from 1; without this field, the
    // occurrence keeps CommandFault's default.
    if (!ParseNumber(parts[1], 1000000, number) || number == 0) {
      return key + ": occurrence '" + parts[1] + "' is not a number from 1 to 1000000";
    }
    fault.occurrence = static_cast<int>(number);
  }
  if (parts.size() == 3) {
    if (!ParseNumber(parts[2], 0xFF, number)) return key + ": reply '" + parts[2] + "' is not a byte";
    fault.reply = static_cast<std::uint8_t>(number);
  }
  // A second fault for the letter would silently replace the first.
  if (!faults.command.emplace(parts[0][0], fault).second) {
    return key + ": a fault for '" + parts[0] + "' is already set";
  }
  // An empty string means the setting was applied.
  return {};
}

// Handles words without '='; each known flag only sets a boolean.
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
  std::string error;
  std::optional<std::vector<std::uint8_t>> image = ReadFlashFile(path, error);
  if (!image) return "flash-in: " + error;
  // The path and image are stored only after the file was read without error, so a failed flash-in
  // leaves the device untouched.
  device.flashIn = path;
  device.flashImage = std::move(*image);
  return {};
}

std::string VersionError(const std::string& key, const std::string& value) {
  return key + "='" + value + "' is not " + VersionFormText();
}

// A setting with a value; returns what is wrong with it, or nothing.
std::string ApplyValue(const std::string& key, const std::string& value,
                       std::span<const char* const> functions, SimDeviceConfig& device) {
  BoxFaults& faults = device.box.faults;
  std::uint64_t number = 0;
  // Parses value into number and returns the error text, or an empty string on success; each
  // caller applies number only when that text is empty.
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
    // Only the library's own functions: a misspelt name, or one this build lacks, would
    // otherwise inject nothing.
    if (std::find(functions.begin(), functions.end(), value) == functions.end()) {
      return "fail: '" + value + "' is not a function of this library";
    }
    device.failing.insert(value);
  } else if (key == "flash-in") {
    // The error from ApplyFlashIn is returned directly, so no prefix is added here.
    return ApplyFlashIn(value, device);
  } else if (key == "flash-out") {
    // The file is checked at parse time, not when the flash is later written.
    if (!(error = WhyFlashFileUnwritable(value)).empty()) return "flash-out: " + error;
    device.flashOut = value;
  } else if (key == "firmware") {
    const std::optional<std::uint16_t> version = ParseSettingVersion(value);
    if (!version) return VersionError(key, value);
    device.box.firmwareVersion = *version;
  } else if (key == "version-after") {
    const std::optional<std::uint16_t> version = ParseSettingVersion(value);
    if (!version) return VersionError(key, value);
    faults.versionAfterWrite = *version;
  } else if (key == "status") {
    if ((error = numberIn(0xFF)).empty()) faults.status = static_cast<std::uint8_t>(number);
  } else if (key == "latency") {
    if ((error = numberIn(60000)).empty()) device.latencyMs = static_cast<std::uint32_t>(number);
  } else if (key == "cut-after") {
    // cut-after accepts the full 64-bit range.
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

std::string ApplySetting(const std::string& word, std::span<const char* const> functions,
                         SimDeviceConfig& device) {
  // The split is at the first '=', so "description=a=b" gives the value "a=b"; "=x" gives an empty
  // key, which is reported as an unknown setting.
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) return ApplyFlag(word, device);
  return ApplyValue(word.substr(0, equals), word.substr(equals + 1), functions, device);
}

// One line's statement; returns what is wrong with it, or nothing.
std::string ApplyStatement(const std::vector<std::string>& words,
                           std::span<const char* const> functions, SimD2xxConfig& config) {
  // words is never empty here, because the caller skips lines without words.
  if (words[0] == "list-fails") {
    if (words.size() != 1) return "list-fails takes no settings";
    config.listFails = true;
    return {};
  }
  if (words[0] != "device") return "unknown statement '" + words[0] + "'";
  // The default serial counts devices already added: the third device line gets KS000003.
  SimDeviceConfig device = DefaultDevice(config.devices.size() + 1);
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string error = ApplySetting(words[i], functions, device);
    if (!error.empty()) return error;
  }
  // The device is added only once every setting on its line has applied.
  config.devices.push_back(std::move(device));
  return {};
}

}  // namespace

SimD2xxConfig DefaultSimD2xxConfig() {
  SimD2xxConfig config;
  config.devices.push_back(DefaultDevice(1));
  return config;
}

std::optional<SimD2xxConfig> ParseSimD2xxConfig(const std::string& text, std::string& error,
                                                std::span<const char* const> functions) {
  SimD2xxConfig config;
  std::stringstream stream(text);
  int lineNumber = 0;
  for (std::string line; std::getline(stream, line);) {
    ++lineNumber;
    std::vector<std::string> words;
    std::string why;
    // A SplitWords failure leaves why set and skips ApplyStatement. Blank and comment-only lines
    // give no words and are passed over.
    if (SplitWords(line, words, why) && !words.empty()) {
      why = ApplyStatement(words, functions, config);
    }
    if (!why.empty()) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return std::nullopt;
    }
  }
  return config;
}

bool ReadSimD2xxConfigFile(const std::string& path, std::string& text, std::string& error) {
  // kSimD2xxConfigLimit is 1 MiB, so an oversized or endless file is refused after reading at most
  // one piece past that.
  return ReadBounded(path, kSimD2xxConfigLimit, text, error);
}

}  // namespace brenvale::sim

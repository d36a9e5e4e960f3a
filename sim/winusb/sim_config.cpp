/*
 * Turns the settings text into a SimConfig, and maps device indexes to and from their
 * "sim-winusb:<n>" paths. ParseSimConfig strips blanks, splits the text on ';' and hands each
 * key=value field to Apply, which fills a ParseState. Plain settings go straight into its
 * SimConfig, while flash-in and flash-out patterns are only noted, together with the field that
 * gave them. Once every field has been read the device count is final: ResolveFlashIn then reads
 * each device's image and ResolveFlashOut checks each output path. A refusal at any step returns
 * nullopt, with a message naming the field counted from 1.
 */
#include "sim/winusb/sim_config.h"

#include <algorithm>
#include <sstream>

#include "sim/box_model/flash_file.h"
#include "sim/box_model/setting_number.h"

namespace brenvale::sim::winusb {
namespace {

constexpr char kPathPrefix[] = "sim-winusb:";
// The upper limit handed to ParseNumber for devices=, so 0 to 8 are taken; it is also quoted in
// the refusal message.
constexpr int kMaxDevices = 8;
// Its length in ForDevice is std::size(kIndexMark) - 1, which is 3, because the array also holds
// the terminating null.
constexpr char kIndexMark[] = "{n}";

// A flash-in or flash-out as written, kept until the device count is known.
struct FlashSetting {
  std::string pattern;  // empty: not given
  std::string field;    // the field that gave it, for messages
  // Counted from 1 as in the messages. While pattern is empty this stays 0, but that is harmless:
  // both resolvers return no error for an empty pattern, so a message with number 0 never comes
  // about.
  std::size_t fieldNumber = 0;
};

// What the fields have said so far.
struct ParseState {
  SimConfig config;
  // Tells an explicit devices=0 from an absent key. Without it, "devices=0;write=accept" would be
  // raised to one box by the default applied after parsing.
  bool devicesGiven = false;
  FlashSetting flashIn;
  FlashSetting flashOut;
};

// Only space, tab and newline go. A carriage return stays in the text and spoils the key or value
// it touches, which is then quoted as \x0D in the refusal.
std::string WithoutBlanks(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') result += c;
  }
  return result;
}

// The parts between separators; empty parts are kept so that field numbers match the text.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  // "a;;b" gives "a", "" and "b". A trailing separator adds no empty part, and an empty text gives
  // no parts at all.
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// Narrowing the 64-bit result cannot lose bits here, because the value is at most limit and no
// caller passes a limit above 60000.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long limit) {
  const std::optional<std::uint64_t> value = ParseSettingNumber(text, limit);
  if (!value) return std::nullopt;
  return static_cast<unsigned long>(*value);
}

// An exact, case-sensitive match: "Accept" is neither word and is refused.
std::optional<bool> ParseChoice(const std::string& value, const char* yes, const char* no) {
  if (value == yes) return true;
  if (value == no) return false;
  return std::nullopt;
}

std::optional<USBD_PIPE_TYPE> ParsePipeType(const std::string& text) {
  if (text == "bulk") return UsbdPipeTypeBulk;
  if (text == "interrupt") return UsbdPipeTypeInterrupt;
  if (text == "isochronous") return UsbdPipeTypeIsochronous;
  return std::nullopt;
}

std::optional<WinUsbTransferStatus> ParseTransferError(const std::string& text) {
  // "none" maps to kWinUsbTransferOk, which clears a forced transfer error instead of choosing
  // one.
  static constexpr struct {
    const char* name;
    WinUsbTransferStatus status;
  } kNames[] = {{"none", kWinUsbTransferOk},       {"io", kLibUsbErrorIo},
                {"pipe", kLibUsbErrorPipe},        {"no_device", kLibUsbErrorNoDevice},
                {"overflow", kLibUsbErrorOverflow}, {"timeout", kLibUsbErrorTimeout}};
  for (const auto& entry : kNames) {
    if (text == entry.name) return entry.status;
  }
  return std::nullopt;
}

std::optional<std::vector<EndpointConfig>> ParseEndpoints(const std::string& text) {
  std::vector<EndpointConfig> endpoints;
  // Empty items are skipped, so "bulk:0x02,,bulk:0x81" and a trailing comma are taken. An empty
  // value yields an empty list, which replaces the default endpoints with none at all.
  for (const std::string& item : Split(text, ',')) {
    if (item.empty()) continue;
    // The first colon splits type from address: "interrupt:0x83" gives UsbdPipeTypeInterrupt and
    // 0x83. A missing colon, an unknown type or an address above 0xFF refuses the whole list.
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto type = ParsePipeType(item.substr(0, colon));
    const auto address = ParseNumber(item.substr(colon + 1), 0xFF);
    if (!type || !address) return std::nullopt;
    endpoints.push_back({*type, static_cast<std::uint8_t>(*address)});
  }
  return endpoints;
}

// Applies one key=value; returns what is wrong with it, or nothing. Flash files are only noted:
// which files they are depends on the device count, which may come later.
std::string Apply(ParseState& state, const std::string& key, const std::string& value) {
  SimConfig& config = state.config;
  // Each key simply overwrites what an earlier field set, so the last field wins:
  // "devices=2;devices=3" yields 3.
  if (key == "devices") {
    const auto count = ParseNumber(value, kMaxDevices);
    if (!count) return "not a number from 0 to " + std::to_string(kMaxDevices);
    config.devices = static_cast<int>(*count);
    state.devicesGiven = true;
  } else if (key == "flash-in" || key == "flash-out") {
    // Because an empty value is refused here, an empty pattern later can only mean that the key
    // was not given.
    if (value.empty()) return "needs a file name";
    (key == "flash-in" ? state.flashIn : state.flashOut).pattern = value;
  } else if (key == "endpoints") {
    auto endpoints = ParseEndpoints(value);
    if (!endpoints) return "not a list of <bulk|interrupt|isochronous>:<address>";
    config.endpoints = std::move(*endpoints);
  } else if (key == "firmware") {
    const auto version = ParseSettingVersion(value);
    if (!version) return "not " + VersionFormText();
    config.firmwareVersion = *version;
  } else if (key == "latency") {
    const auto ms = ParseNumber(value, 60000);
    if (!ms) return "not a number from 0 to 60000";
    config.latencyMs = static_cast<std::uint32_t>(*ms);
  } else if (key == "write") {
    const auto accept = ParseChoice(value, "accept", "ignore");
    if (!accept) return "not accept or ignore";
    config.acceptWrites = *accept;
  } else if (key == "fail") {
    const auto error = ParseTransferError(value);
    if (!error) return "not none, io, pipe, no_device, overflow or timeout";
    config.transferError = *error;
  } else if (key == "open" || key == "init") {
    const auto fails = ParseChoice(value, "fail", "ok");
    if (!fails) return "not ok or fail";
    (key == "open" ? config.openFails : config.initFails) = *fails;
  } else {
    // This branch also covers an empty key, as in the field "=1".
    return "unknown key";
  }
  return {};
}

// The field as it may be quoted in a one-line message: control characters become \xNN.
std::string Printable(const std::string& field) {
  std::string text;
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x20 up pass unchanged apart from DEL, and that includes bytes from 0x80 up. A
    // tab (0x09) becomes \x09, made from kHex[0] and kHex[9].
    if (byte >= 0x20 && byte != 0x7F) {
      text += c;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    text += "\\x";
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

std::string FieldError(std::size_t number, const std::string& field, const std::string& why) {
  return "field " + std::to_string(number) + " '" + Printable(field) + "': " + why;
}

// The pattern with every {n} replaced by the device index.
std::string ForDevice(const std::string& pattern, int index) {
  std::string path = pattern;
  const std::string digits = std::to_string(index);
  // After each replacement the search resumes past the inserted digits, so every mark is replaced
  // and digits are never searched again: "/tmp/box{n}.bin" with index 1 gives "/tmp/box1.bin".
  for (std::size_t at = 0; (at = path.find(kIndexMark, at)) != std::string::npos;
       at += digits.size()) {
    path.replace(at, std::size(kIndexMark) - 1, digits);
  }
  return path;
}

// Reads each device's flash-in (a file that several devices share, once).
std::string ResolveFlashIn(const FlashSetting& setting, SimConfig& config) {
  // Sized to the device count even when no flash-in is given, so every index has an entry; an
  // empty entry means the box starts from the factory flash.
  config.flashImages.assign(static_cast<std::size_t>(config.devices), {});
  if (setting.pattern.empty()) return {};
  std::string lastPath;
  for (int index = 0; index < config.devices; ++index) {
    const std::string path = ForDevice(setting.pattern, index);
    auto& image = config.flashImages[static_cast<std::size_t>(index)];
    // Only a repeat of the previous path is shared, which is what a pattern without {n} produces
    // for every index. That file is read once and copied to the rest. A read failure for any
    // device refuses the whole text.
    if (index > 0 && path == lastPath) {
      image = config.flashImages[static_cast<std::size_t>(index - 1)];
      continue;
    }
    std::string why;
    std::optional<std::vector<std::uint8_t>> read = ReadFlashFile(path, why);
    if (!read) return why;
    image = std::move(*read);
    lastPath = path;
  }
  return {};
}

// Checks that each device's flash-out can be written later, and that no two devices share one.
std::string ResolveFlashOut(const FlashSetting& setting, SimConfig& config) {
  config.flashOuts.assign(static_cast<std::size_t>(config.devices), {});
  if (setting.pattern.empty()) return {};
  // Without {n} every device would get the same path, and one box's flash would be written over
  // another's. With zero or one device the check is skipped.
  if (config.devices > 1 && setting.pattern.find(kIndexMark) == std::string::npos) {
    return "several devices need {n} in the file name, one file each";
  }
  for (int index = 0; index < config.devices; ++index) {
    std::string path = ForDevice(setting.pattern, index);
    // The path is checked for writability at parse time, so a bad flash-out refuses the
    // configuration now rather than failing when the box is later let go.
    if (std::string why = WhyFlashFileUnwritable(path); !why.empty()) return why;
    config.flashOuts[static_cast<std::size_t>(index)] = std::move(path);
  }
  return {};
}

}  // namespace

std::string SimDevicePath(int index) { return kPathPrefix + std::to_string(index); }

int SimDeviceIndex(const std::string& path) {
  const std::string prefix = kPathPrefix;
  // rfind at position 0 is a prefix test: it matches only where the path starts with
  // "sim-winusb:".
  if (path.rfind(prefix, 0) != 0) return -1;
  const std::string digits = path.substr(prefix.size());
  // Exactly the form SimDevicePath gives: decimal digits, no leading zero, no sign or suffix.
  const bool canonical = !digits.empty() && digits.size() <= 2 &&
                         std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; }) &&
                         (digits.size() == 1 || digits[0] != '0');
  // The two-digit limit keeps stoi far from overflow and bounds indexes to 0..99. "sim-winusb:07",
  // "sim-winusb:+1" and "sim-winusb:" all give -1, while "sim-winusb:0" gives 0.
  return canonical ? std::stoi(digits) : -1;
}

std::optional<SimConfig> ParseSimConfig(const std::string& text, std::string& error) {
  ParseState state;
  bool anySetting = false;
  // Blanks are removed before splitting, so "devices = 2 ; latency=5" reads like the compact form.
  // Empty fields still count toward field numbers, so in "a;;b" the field b is field 3.
  const std::vector<std::string> fields = Split(WithoutBlanks(text), ';');
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const std::string& field = fields[index];
    if (field.empty()) continue;  // "a;;b" and a trailing ';' are harmless
    anySetting = true;
    const std::size_t equals = field.find('=');
    const std::string key = field.substr(0, equals);
    // For a field without '=', substr with npos makes key the whole field, and the error is "not
    // key=value".
    const std::string why = equals == std::string::npos
                                ? "not key=value"
                                : Apply(state, key, field.substr(equals + 1));
    if (!why.empty()) {
      error = FieldError(index + 1, field, why);
      return std::nullopt;
    }
    // Recorded only after Apply has accepted the field, so when a key repeats, a later file error
    // names the last field given for it.
    if (key == "flash-in" || key == "flash-out") {
      FlashSetting& setting = key == "flash-in" ? state.flashIn : state.flashOut;
      setting.field = field;
      setting.fieldNumber = index + 1;
    }
  }
  SimConfig& config = state.config;
  // A text that asks for anything asks for a box.
  if (anySetting && !state.devicesGiven) config.devices = 1;
  // The flash-in is resolved first, and the flash-out is checked only if that succeeds. setting
  // follows along, so the message names whichever of the two failed.
  const FlashSetting* setting = &state.flashIn;
  std::string why = ResolveFlashIn(state.flashIn, config);
  if (why.empty()) {
    setting = &state.flashOut;
    why = ResolveFlashOut(state.flashOut, config);
  }
  if (!why.empty()) {
    error = FieldError(setting->fieldNumber, setting->field, why);
    return std::nullopt;
  }
  return config;
}

}  // namespace brenvale::sim::winusb

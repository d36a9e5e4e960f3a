#include "sim/winusb/sim_config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace brenvale::sim::winusb {
namespace {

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
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// Decimal or 0x-hexadecimal digits only: strtoul alone would take a sign ("-1" as the largest
// value) and clamp values out of range.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long limit) {
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || errno != 0 || value > limit) return std::nullopt;
  return value;
}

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
  for (const std::string& item : Split(text, ',')) {
    if (item.empty()) continue;
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto type = ParsePipeType(item.substr(0, colon));
    const auto address = ParseNumber(item.substr(colon + 1), 0xFF);
    if (!type || !address) return std::nullopt;
    endpoints.push_back({*type, static_cast<std::uint8_t>(*address)});
  }
  return endpoints;
}

// Applies one key=value; returns what is wrong with it, or nothing.
std::string Apply(SimConfig& config, const std::string& key, const std::string& value) {
  if (key == "devices") {
    const auto count = ParseNumber(value, 8);
    if (!count) return "not a number from 0 to 8";
    config.devices = static_cast<int>(*count);
  } else if (key == "endpoints") {
    auto endpoints = ParseEndpoints(value);
    if (!endpoints) return "not a list of <bulk|interrupt|isochronous>:<address>";
    config.endpoints = std::move(*endpoints);
  } else if (key == "firmware") {
    const auto version = ParseNumber(value, 0xFFFF);
    if (!version) return "not a number from 0 to 0xFFFF";
    config.firmwareVersion = static_cast<std::uint16_t>(*version);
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
    return "unknown key";
  }
  return {};
}

// The field as it may be quoted in a one-line message: control characters become \xNN.
std::string Printable(const std::string& field) {
  std::string text;
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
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

}  // namespace

std::optional<SimConfig> ParseSimConfig(const std::string& text, std::string& error) {
  SimConfig config;
  const std::vector<std::string> fields = Split(WithoutBlanks(text), ';');
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const std::string& field = fields[index];
    if (field.empty()) continue;  // "a;;b" and a trailing ';' are harmless
    const std::size_t equals = field.find('=');
    const std::string why = equals == std::string::npos
                                ? "not key=value"
                                : Apply(config, field.substr(0, equals), field.substr(equals + 1));
    if (!why.empty()) {
      error = "field " + std::to_string(index + 1) + " '" + Printable(field) + "': " + why;
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace brenvale::sim::winusb

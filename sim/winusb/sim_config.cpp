#include "sim/winusb/sim_config.h"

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

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long limit) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || value > limit) return std::nullopt;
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

std::optional<std::vector<EndpointConfig>> ParseEndpoints(const std::string& text) {
  std::vector<EndpointConfig> endpoints;
  for (const std::string& item : Split(text, ',')) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto type = ParsePipeType(item.substr(0, colon));
    const auto address = ParseNumber(item.substr(colon + 1), 0xFF);
    if (!type || !address) return std::nullopt;
    endpoints.push_back({*type, static_cast<std::uint8_t>(*address)});
  }
  return endpoints;
}

bool Apply(SimConfig& config, const std::string& key, const std::string& value) {
  if (key == "devices") {
    const auto count = ParseNumber(value, 8);
    if (count) config.devices = static_cast<int>(*count);
    return count.has_value();
  }
  if (key == "endpoints") {
    auto endpoints = ParseEndpoints(value);
    if (endpoints) config.endpoints = std::move(*endpoints);
    return endpoints.has_value();
  }
  if (key == "firmware") {
    const auto version = ParseNumber(value, 0xFFFF);
    if (version) config.firmwareVersion = static_cast<std::uint16_t>(*version);
    return version.has_value();
  }
  if (key == "latency") {
    const auto ms = ParseNumber(value, 60000);
    if (ms) config.latencyMs = static_cast<std::uint32_t>(*ms);
    return ms.has_value();
  }
  std::optional<bool> choice;
  if (key == "write") {
    choice = ParseChoice(value, "accept", "ignore");
    if (choice) config.acceptWrites = *choice;
  } else if (key == "open") {
    choice = ParseChoice(value, "fail", "ok");
    if (choice) config.openFails = *choice;
  } else if (key == "init") {
    choice = ParseChoice(value, "fail", "ok");
    if (choice) config.initFails = *choice;
  }
  return choice.has_value();
}

}  // namespace

std::optional<SimConfig> ParseSimConfig(const std::string& text) {
  SimConfig config;
  for (const std::string& setting : Split(WithoutBlanks(text), ';')) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos) return std::nullopt;
    if (!Apply(config, setting.substr(0, equals), setting.substr(equals + 1))) return std::nullopt;
  }
  return config;
}

}  // namespace brenvale::sim::winusb

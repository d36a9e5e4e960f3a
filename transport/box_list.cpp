#include "transport/box_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/config.h"
#include "platform/printable_text.h"

namespace brenvale {

const char* BoxStateName(BoxState state) {
  switch (state) {
    case BoxState::kFree: return "free";
    case BoxState::kHeld: return "held";
    case BoxState::kPresent: return "present";
    case BoxState::kReachable: return "reachable";
    case BoxState::kBusy: return "busy";
  }
  return "";
}

int CountBoxesWithoutPermission() {
  namespace fs = std::filesystem;
  std::error_code error;
  char vendor[8], product[8];
  std::snprintf(vendor, sizeof vendor, "%04x", brenvale::config::kBoxVendorId);
  std::snprintf(product, sizeof product, "%04x", brenvale::config::kBoxProductId);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
    auto read = [&](const char* name) {
      std::ifstream file(entry.path() / name);
      std::string text;
      file >> text;
      return text;
    };
    if (read("idVendor") != vendor || read("idProduct") != product) continue;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(read("busnum").c_str()),
                  std::atoi(read("devnum").c_str()));
    if (access(node, R_OK | W_OK) != 0 && errno == EACCES) ++count;
  }
  return count;
}

namespace {

void PutUnicodeEscape(std::string& out, unsigned code) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  out += escaped;
}

// A JSON string. The fields come from devices and libraries in no known encoding: valid UTF-8
// stays as it is, any other byte is taken as Latin-1 (a serial field of 8-bit characters), so the
// output is always valid UTF-8 JSON.
std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      PutUnicodeEscape(quoted, c);
      ++at;
    } else if (c < 0x80) {
      quoted += static_cast<char>(c);
      ++at;
    } else if (const std::size_t length = Utf8SequenceLength(text, at); length != 0) {
      quoted.append(text, at, length);
      at += length;
    } else {
      PutUnicodeEscape(quoted, c);
      ++at;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string BoxListJson(const BoxList& list) {
  std::string json = "{\"schema\": " + std::to_string(kBoxListSchema) + ", \"boxes\": [";
  for (std::size_t i = 0; i < list.boxes.size(); ++i) {
    const BoxListEntry& box = list.boxes[i];
    json += (i == 0 ? "\n  " : ",\n  ");
    json += "{\"transport\": " + JsonText(box.transport) + ", \"serial\": " +
            JsonText(box.serial) + ", \"description\": " + JsonText(box.description) +
            ", \"state\": " + JsonText(BoxStateName(box.state)) +
            ", \"choice\": " + JsonText(box.choice) + "}";
  }
  return json + (list.boxes.empty() ? "]}" : "\n]}");
}

}  // namespace brenvale

/*
 * Names box states, counts Linux box device nodes this user may not open, and writes a box list as
 * JSON.
 */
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
  // Lowercase four-digit hex, as sysfs writes idVendor and idProduct, so the text comparison
  // matches.
  std::snprintf(vendor, sizeof vendor, "%04x", brenvale::config::kBoxVendorId);
  std::snprintf(product, sizeof product, "%04x", brenvale::config::kBoxProductId);
  int count = 0;
  // On error the iterator is empty, so an unreadable sysfs directory gives a count of 0.
  for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
    auto read = [&](const char* name) {
      std::ifstream file(entry.path() / name);
      std::string text;
      file >> text;
      return text;
    };
    if (read("idVendor") != vendor || read("idProduct") != product) continue;
    char node[64];
    // For busnum 1 and devnum 5 this gives /dev/bus/usb/001/005.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(read("busnum").c_str()),
                  std::atoi(read("devnum").c_str()));
    // Only EACCES counts; a missing node or any other failure does not.
    if (access(node, R_OK | W_OK) != 0 && errno == EACCES) ++count;
  }
  return count;
}

std::string BoxListJson(const BoxList& list) {
  std::string json = "{\"schema\": " + std::to_string(kBoxListSchema) + ", \"boxes\": [";
  for (std::size_t i = 0; i < list.boxes.size(); ++i) {
    const BoxListEntry& box = list.boxes[i];
    // The first entry starts a new indented line after the bracket; each later one follows a
    // comma.
    json += (i == 0 ? "\n  " : ",\n  ");
    json += "{\"transport\": " + JsonString(box.transport) + ", \"serial\": " +
            JsonString(box.serial) + ", \"description\": " + JsonString(box.description) +
            ", \"state\": " + JsonString(BoxStateName(box.state)) +
            ", \"choice\": " + JsonString(box.choice) + "}";
  }
  // An empty list stays on one line: {"schema": 1, "boxes": []}.
  return json + (list.boxes.empty() ? "]}" : "\n]}");
}

}  // namespace brenvale

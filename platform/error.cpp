#include "platform/error.h"

#include <cstring>
#include <iterator>

namespace brenvale {
namespace {

// The D2XX library's status names, indexed by value.
constexpr const char* kD2xxStatusNames[] = {
    "FT_OK",
    "FT_INVALID_HANDLE",
    "FT_DEVICE_NOT_FOUND",
    "FT_DEVICE_NOT_OPENED",
    "FT_IO_ERROR",
    "FT_INSUFFICIENT_RESOURCES",
    "FT_INVALID_PARAMETER",
    "FT_INVALID_BAUD_RATE",
    "FT_DEVICE_NOT_OPENED_FOR_ERASE",
    "FT_DEVICE_NOT_OPENED_FOR_WRITE",
    "FT_FAILED_TO_WRITE_DEVICE",
    "FT_EEPROM_READ_FAILED",
    "FT_EEPROM_WRITE_FAILED",
    "FT_EEPROM_ERASE_FAILED",
    "FT_EEPROM_NOT_PRESENT",
    "FT_EEPROM_NOT_PROGRAMMED",
    "FT_INVALID_ARGS",
    "FT_NOT_SUPPORTED",
    "FT_OTHER_ERROR",
    "FT_DEVICE_LIST_NOT_READY",
};

std::string D2xxStatusText(std::uint32_t status) {
  const std::string number = "(" + std::to_string(status) + ")";
  if (status < std::size(kD2xxStatusNames)) return kD2xxStatusNames[status] + (" " + number);
  return "status " + number;
}

}  // namespace

std::string DescribeCause(const CError& error) {
  const std::string call = error.GetCall() != nullptr ? error.GetCall() : "";
  switch (error.GetCause()) {
    case ECause::eNone:
      return call.empty() ? "" : call + " failed";
    case ECause::eD2xxStatus:
      return (call.empty() ? "the D2XX library" : call) + " returned " +
             D2xxStatusText(error.GetDetail());
    case ECause::eErrno: {
      const int number = static_cast<int>(error.GetDetail());
      return (call.empty() ? "" : call + ": ") + "errno " + std::to_string(number) + " (" +
             std::strerror(number) + ")";
    }
    case ECause::eLibUsb:
      return (call.empty() ? "" : call + ": ") + "libusb error " +
             std::to_string(static_cast<std::int32_t>(error.GetDetail()));
  }
  return "";
}

}  // namespace brenvale

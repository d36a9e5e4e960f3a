/*
 * Turns a CError's recorded cause into one diagnostic line. DescribeCause chooses a format by
 * cause kind and leads with the call name when one is given. For D2XX statuses and libusb codes it
 * asks the two private helpers for the number plus the name their table gives it. Errno values are
 * named by strerror.
 */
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

// libusb's error names (libusb_error in libusb.h), by code.
struct LibUsbErrorName {
  std::int32_t code;
  const char* name;
};
// Searched linearly by code; a code not listed, such as -100, gets no name.
constexpr LibUsbErrorName kLibUsbErrorNames[] = {
    {-1, "LIBUSB_ERROR_IO"},        {-2, "LIBUSB_ERROR_INVALID_PARAM"},
    {-3, "LIBUSB_ERROR_ACCESS"},    {-4, "LIBUSB_ERROR_NO_DEVICE"},
    {-5, "LIBUSB_ERROR_NOT_FOUND"}, {-6, "LIBUSB_ERROR_BUSY"},
    {-7, "LIBUSB_ERROR_TIMEOUT"},   {-8, "LIBUSB_ERROR_OVERFLOW"},
    {-9, "LIBUSB_ERROR_PIPE"},      {-10, "LIBUSB_ERROR_INTERRUPTED"},
    {-11, "LIBUSB_ERROR_NO_MEM"},   {-12, "LIBUSB_ERROR_NOT_SUPPORTED"},
    {-99, "LIBUSB_ERROR_OTHER"},
};

// "-9 (LIBUSB_ERROR_PIPE)"; the number alone for a code libusb does not name.
std::string LibUsbErrorText(std::int32_t code) {
  // The text starts with the bare number, so an unnamed code still reads as, say, "-100".
  std::string text = std::to_string(code);
  for (const LibUsbErrorName& entry : kLibUsbErrorNames) {
    if (entry.code != code) continue;
    text += " (";
    text += entry.name;
    text += ')';
  }
  return text;
}

// Texts are built by appending: GCC 12 reports a false -Wrestrict on chained string '+'.
std::string D2xxStatusText(std::uint32_t status) {
  // The table is indexed by status, so only 0 to 19 carry names: 19 gives
  // "FT_DEVICE_LIST_NOT_READY (19)", 20 gives "status (20)".
  std::string text = status < std::size(kD2xxStatusNames) ? kD2xxStatusNames[status] : "status";
  text += " (";
  text += std::to_string(status);
  text += ')';
  return text;
}

}  // namespace

std::string DescribeCause(const CError& error) {
  const char* call = error.GetCall();
  std::string text;
  switch (error.GetCause()) {
    case ECause::eNone:
      // With no call named the result stays empty, as the header promises for an error that names
      // no cause.
      if (call != nullptr) {
        text = call;
        text += " failed";
      }
      return text;
    case ECause::eD2xxStatus:
      // Without a call name, the library itself is named as the source.
      text = call != nullptr ? call : "the D2XX library";
      text += " returned ";
      text += D2xxStatusText(error.GetDetail());
      return text;
    case ECause::eErrno: {
      // The detail holds errno as unsigned; casting back restores the int that strerror takes.
      const int number = static_cast<int>(error.GetDetail());
      if (call != nullptr) {
        text = call;
        text += ": ";
      }
      text += "errno ";
      text += std::to_string(number);
      text += " (";
      text += std::strerror(number);
      text += ')';
      return text;
    }
    case ECause::eLibUsb:
      if (call != nullptr) {
        text = call;
        text += ": ";
      }
      text += "libusb error ";
      // The code was stored as its 32-bit pattern; the signed cast recovers it, so 0xFFFFFFF7
      // becomes -9 and reads "libusb error -9 (LIBUSB_ERROR_PIPE)".
      text += LibUsbErrorText(static_cast<std::int32_t>(error.GetDetail()));
      return text;
  }
  // Reached only for a cause value outside the enumerators, giving empty text.
  return text;
}

}  // namespace brenvale

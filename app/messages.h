// The tool's string table and the translations from failures to string numbers.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace brenvale {

// String numbers of the string table (language 1033).
enum StringId : unsigned {
  IDS_ABOUTBOX = 101,
  IDS_USB_DRIVER_OPEN = 102,
  IDS_PROGRAM_FILE_READ = 103,
  IDS_COMMUNICATION_TARGET = 104,
  IDS_FLASH_WRITE = 105,
  IDS_FLASH_ERASE = 106,
  IDS_VERSION = 107,
  IDS_ERROR = 108,
  IDS_COMMUNICATION = 109,
  IDS_COMPLETED = 110,
  IDS_INITIALIZING = 111,
  IDS_READING_FILE = 112,
  IDS_ERASING = 113,
  IDS_WRITING = 114,
  IDS_COMPLETED_FILE = 115,
  IDS_CLICK_UPDATE = 116,
};

// Message box styles: one OK button with the error or the information icon.
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x40;

// The text of a string number, or nullptr when the table has no such string.
const char* LoadStringById(unsigned id);

// String number shown for a CError code (only the code counts, never the detail).
unsigned ErrorCodeToStringId(EError code);
inline unsigned ErrorToStringId(const CError& error) { return ErrorCodeToStringId(error.GetCode()); }

// String number shown for a refused flash step (only the step counts).
unsigned StepToStringId(EStep step);
inline unsigned ErrorToStringId(const CStepError& error) { return StepToStringId(error.GetStep()); }

}  // namespace brenvale

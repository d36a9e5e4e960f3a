#include "app/messages.h"

namespace brenvale {

namespace {

struct StringEntry {
  unsigned id;
  const char* text;
};

constexpr StringEntry kStringTable[] = {
    {101, "&About Brenvale..."},
    {102, "USB Driver can not open."},
    {103, "Program File can not read."},
    {104, "Communication error with target."},
    {105, "Flash ROM write error."},
    {106, "Flash ROM erase error."},
    {107, "Version error."},
    {108, "Error"},
    {109, "Communication error"},
    {110, "Completed."},
    {111, "Initializing Target"},
    {112, "Reading Program File %s."},
    {113, "Erasing Flash."},
    {114, "Writing to Flash."},
    {115, "Completed %s."},
    {116, "Please click 'Update' button to start updating."},
};

}  // namespace

const char* LoadStringById(unsigned id) {
  for (const auto& entry : kStringTable) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

unsigned ErrorCodeToStringId(std::int32_t code) {
  switch (code) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
      return IDS_PROGRAM_FILE_READ;
    case 11: case 12: case 13: case 14:
      return IDS_USB_DRIVER_OPEN;
    case 15: case 16:
      return IDS_COMMUNICATION;
    case 19: case 20: case 21: case 22: case 23: case 25: case 27: case 29: case 30:
      return IDS_COMMUNICATION_TARGET;
    case 26:
      return IDS_FLASH_WRITE;
    case 28: case 31:
      return IDS_VERSION;
    default:  // 10, 17, 18, 24 and everything below 2 or above 31
      return IDS_ERROR;
  }
}

unsigned StepCodeToStringId(int step) {
  switch (step) {
    case stepStartRefused: case stepEndRefused:
      return IDS_COMMUNICATION;
    case stepEraseRefused:
      return IDS_FLASH_ERASE;
    case stepAddressRefused: case stepDataRefused: case stepSumRefused:
      return IDS_FLASH_WRITE;
    default:
      return IDS_ERROR;
  }
}

}  // namespace brenvale

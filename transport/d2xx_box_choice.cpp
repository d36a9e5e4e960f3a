/*
 * Holds one chosen serial number and matches serial fields against it; an empty choice matches
 * every field.
 */
#include "transport/d2xx_box_choice.h"

#include <cstring>

#include "platform/d2xx_api.h"

namespace brenvale {

namespace {

std::string g_chosenSerial;  // empty: no choice

}  // namespace

void ChooseD2xxBoxBySerial(const std::string& serial) { g_chosenSerial = serial; }

bool IsChosenD2xxBox(const char* serialField) {
  if (g_chosenSerial.empty()) return true;
  // A field that fills all its bytes has no NUL, so strnlen bounds it.
  return std::string(serialField, strnlen(serialField, kFtSerialFieldSize)) == g_chosenSerial;
}

}  // namespace brenvale

// Which box the D2XX driver's open takes when several are attached: the one whose serial
// number is chosen here. With none chosen, the open keeps the single box (and refuses two).
#pragma once

#include <string>

namespace brenvale {

// An empty text chooses none.
void ChooseD2xxBoxBySerial(const std::string& serial);

// Whether a box with this serial field (FT_GetDeviceInfo's, up to 16 bytes, NUL-padded) is one
// the open may take.
bool IsChosenD2xxBox(const char* serialField);

}  // namespace brenvale

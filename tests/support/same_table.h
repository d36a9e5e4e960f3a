// Whether two driver tables hold the same ten entries; tables have no operator==.
#pragma once

#include "transport/driver_table.h"

namespace brenvale::test {

inline bool SameTable(const DriverTable& a, const DriverTable& b) {
  return a.DrvOpen == b.DrvOpen && a.DrvClose == b.DrvClose && a.DrvIsOpen == b.DrvIsOpen &&
         a.DrvGetSerial == b.DrvGetSerial && a.DrvWrite == b.DrvWrite &&
         a.DrvReadAvailable == b.DrvReadAvailable && a.DrvRead == b.DrvRead &&
         a.DrvReadTimeout == b.DrvReadTimeout && a.DrvPurge == b.DrvPurge &&
         a.DrvProgramIdentity == b.DrvProgramIdentity;
}

}  // namespace brenvale::test

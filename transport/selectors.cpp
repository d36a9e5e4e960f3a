// The selectors: each fills the whole driver table with its row's driver (transport_rows.cpp).
#include "transport/transport_rows.h"

namespace brenvale {

void SelectWinUsb() { SelectTransport(*FindTransport("winusb")); }
void SelectD2xx() { SelectTransport(*FindTransport("d2xx")); }
void SelectTcp() { SelectTransport(*FindTransport("tcp")); }

}  // namespace brenvale

// Which driver reaches the box: chosen on brenvale-cli's command line, always D2XX in the window.
#pragma once

namespace brenvale {

// kAuto is the driver table's detection order.
enum class TransportChoice { kAuto, kD2xx, kWinUsb, kTcp };

}  // namespace brenvale

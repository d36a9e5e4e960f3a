// Control of the simulated bulk-USB library, for tests that link it directly (the driver's own
// load of the library then finds this same instance).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/box_model/box_model.h"

namespace brenvale::sim::winusb {

// Replaces the devices with fresh boxes as the text describes (format in sim_config.h; "" leaves
// none). False, and nothing changed, when the text is malformed. Transfers in flight stay with
// their old box; the replaced boxes leave their flash-out as at the close of their device file.
bool Configure(const std::string& text);

// Runs action on the box model of a device, with the bus held still.
void WithBox(const std::function<void(BoxModel&)>& action, int device = 0);

// Queues bytes that the box sends ahead of its own replies.
void InjectReply(const std::vector<std::uint8_t>& bytes, int device = 0);

// The library calls received since the last ClearCalls, one line each, for example
// "WinUsb_WritePipe 0x02 3" (pipe, length) or "WinUsb_AbortPipe 0x81".
std::vector<std::string> Calls();
void ClearCalls();

// Transfers started and neither completed nor cancelled.
std::size_t TransfersInFlight();

// How often a caller has blocked in the library's wait for a transfer (since the last
// ClearCalls): a driver that waits this way costs no processor time while it waits.
std::size_t BlockingWaits();

}  // namespace brenvale::sim::winusb

// Placeholder until the driver is written: its open fails as if no device were present.
#include "platform/error.h"
#include "transport/drivers.h"

namespace {
[[noreturn]] void PlaceholderOpen() { throw CError(eDriverOpen); }
void PlaceholderClose() {}
bool PlaceholderIsOpen() { return false; }
}  // namespace

const DriverTable kTcpDriver = {&PlaceholderOpen, &PlaceholderClose, &PlaceholderIsOpen,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};


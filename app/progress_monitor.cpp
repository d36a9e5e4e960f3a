#include "app/progress_monitor.h"

#include <algorithm>
#include <climits>

#include "app/ui_send.h"

namespace brenvale {

namespace {
// The bar counts in int; the update's ranges (11 blocks, the image's bytes) are far below this.
int ToBarValue(std::uint32_t value) {
  return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX));
}
}  // namespace

CProgressMonitor::CProgressMonitor(QWidget* parent) : QProgressBar(parent) {}

void CProgressMonitor::SendSetPos(std::uint32_t position) {
  SendToUiThread(this, [this, position] { setValue(ToBarValue(position)); });
}

void CProgressMonitor::SendSetRange(std::uint32_t low, std::uint32_t high) {
  SendToUiThread(this, [this, low, high] { setRange(ToBarValue(low), ToBarValue(high)); });
}

}  // namespace brenvale

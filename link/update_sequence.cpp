/*
 * Drives the update in fixed order, telling the phases host before each stage; the programmer's
 * destructor ends the link whether it returns or raises.
 */
#include "link/update_sequence.h"

#include "firmware/builtin.h"
#include "link/flash_programmer.h"

namespace brenvale {

void RunUpdateSequence(CProgramChunk& image, IProgressMonitor* monitor, IUpdatePhases& phases,
                       TransportSelector selectTransport) {
  CFlashProgrammer programmer(false, monitor);  // its destructor ends the link
  programmer.RecordMilestones(phases.Milestones());

  phases.Initializing();
  // The selector fills the driver table, so it must run before Connect uses the driver.
  if (selectTransport != nullptr) selectTransport();
  phases.Connected(programmer.Connect());
  const auto loader = firmware::Loader();
  programmer.DownloadLoader(loader.data(), static_cast<std::uint16_t>(loader.size()));

  phases.Erasing();
  programmer.EraseBlocks(monitor, kEraseBlockList, kEraseBlockCount);

  phases.Writing();
  programmer.ProgramChunks(image);

  phases.Completed();
}

}  // namespace brenvale

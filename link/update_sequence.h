// The one update sequence of the tool: connect to the box, download the loader, erase the block
// list and write the image. The Update job, the console, the tests and the benchmarks all run it.
#pragma once

#include <cstdint>

#include "image/chunk_list.h"
#include "link/flash_programmer.h"
#include "link/i_progress_monitor.h"

namespace brenvale {

// The points of the sequence at which a host shows where the update stands. Each is called on
// the sequence's thread; the defaults do nothing.
class IUpdatePhases {
 public:
  virtual void Initializing() {}                            // before the box is touched
  virtual void Connected(std::uint32_t /*versionWord*/) {}  // the box answered the connect
  virtual void Erasing() {}                                 // before the erase
  virtual void Writing() {}                                 // before the write
  virtual void Completed() {}  // the last step succeeded; the link is still open
  // Where to note what the box acknowledged of the erase and the write; null: nowhere.
  virtual FlashMilestones* Milestones() { return nullptr; }

 protected:
  IUpdatePhases() = default;
  IUpdatePhases(const IUpdatePhases&) = default;
  IUpdatePhases& operator=(const IUpdatePhases&) = default;
  ~IUpdatePhases() = default;
};

// Fills the driver table with one driver (SelectD2xx and its kind).
using TransportSelector = void (*)();

// Runs the sequence over image, reporting the erase and the write to monitor (null: nowhere).
// With a selector, the driver table is filled right before the connect; without one the
// sequence uses the driver the table holds. The link is ended before this returns or raises;
// failures propagate as raised (CError, or CStepError for a refused flash command).
void RunUpdateSequence(CProgramChunk& image, IProgressMonitor* monitor, IUpdatePhases& phases,
                       TransportSelector selectTransport = nullptr);

}  // namespace brenvale

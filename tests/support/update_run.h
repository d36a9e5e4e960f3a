// The built-in image and the Update job's programming sequence, shared by the tests and
// benchmarks that run a whole update over whatever driver the table holds.
#pragma once

#include <cstdint>
#include <optional>

#include "image/chunk_list.h"
#include "link/progress_monitor.h"
#include "platform/error.h"

namespace brenvale::test {

// Loads the program's image container ("Bin" 131 1033) into image and descrambles it with the
// build's key. False when the container is missing, does not load or holds no chunk.
bool LoadBuiltInImage(CProgramChunk& image);

// The Update job's steps after the image is loaded: connect, download the loader, erase the
// blocks and write the image. Returns the box's version word from the connect; a failure
// propagates as the programmer raised it (CError, or a step code as int). A null monitor does
// nothing.
std::uint32_t RunUpdateSequence(CProgramChunk& image, IProgressMonitor* monitor = nullptr);

// How a run ended: nothing raised, a CError code or a flash step code, and the connect's version
// word (0 when the connect failed).
struct UpdateOutcome {
  std::optional<EError> error;
  std::optional<int> step;
  std::uint32_t connectWord = 0;
};

// RunUpdateSequence with whatever it raised caught into the outcome.
UpdateOutcome ProgramBox(CProgramChunk& image, IProgressMonitor* monitor = nullptr);

}  // namespace brenvale::test

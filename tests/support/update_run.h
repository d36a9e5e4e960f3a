// The program's own update sequence as the tests and benchmarks run it, over whatever driver the
// table holds (or the one a selector puts there), with the built-in image.
#pragma once

#include <cstdint>
#include <optional>

#include "image/chunk_list.h"
#include "link/i_progress_monitor.h"
#include "link/update_sequence.h"
#include "platform/error.h"

namespace brenvale::test {

// The program's LoadBuiltInImage, as a yes or no: false when the container is missing, does not
// load or holds no chunk.
bool LoadBuiltInImage(CProgramChunk& image);

// RunUpdateSequence without a host: returns the box's version word from the connect; a failure
// propagates as raised (CError, or CStepError). A null monitor does nothing.
std::uint32_t RunUpdateSequence(CProgramChunk& image, IProgressMonitor* monitor = nullptr);

// How a run ended: nothing raised, a CError code or a refused flash step (with all it carries),
// and the connect's version word (0 when the connect failed).
struct UpdateOutcome {
  std::optional<EError> error;
  std::optional<EStep> step;
  std::optional<CStepError> stepError;
  std::uint32_t connectWord = 0;
};

// RunUpdateSequence with whatever it raised caught into the outcome; with a selector, the
// sequence fills the driver table where the Update job does.
UpdateOutcome ProgramBox(CProgramChunk& image, IProgressMonitor* monitor = nullptr,
                         TransportSelector selectTransport = nullptr);

}  // namespace brenvale::test

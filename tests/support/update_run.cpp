/*
 * Wraps the program's update sequence for tests. Each entry point passes a ConnectWordPhases that
 * copies the connect's version word into the caller's storage the moment Connected is called, so a
 * later failure does not lose the word. RunUpdateSequence lets failures propagate, and ProgramBox
 * catches CError and CStepError into an UpdateOutcome.
 */
#include "tests/support/update_run.h"

#include "link/built_in_image.h"

namespace brenvale::test {

namespace {

// Keeps the version word as soon as the connect returns, so that a later failure keeps it.
class ConnectWordPhases : public IUpdatePhases {
 public:
  // Holds a reference, so the storage must outlive the phases object; both callers use storage
  // from the same scope.
  explicit ConnectWordPhases(std::uint32_t& word) : m_word(word) {}
  void Connected(std::uint32_t versionWord) override { m_word = versionWord; }

 private:
  std::uint32_t& m_word;
};

}  // namespace

bool LoadBuiltInImage(CProgramChunk& image) {
  try {
    brenvale::LoadBuiltInImage(image);
    return true;
  } catch (const CError&) {
    return false;
  }
}

std::uint32_t RunUpdateSequence(CProgramChunk& image, IProgressMonitor* monitor) {
  // Stays 0 if Connected is never called.
  std::uint32_t connectWord = 0;
  ConnectWordPhases phases(connectWord);
  brenvale::RunUpdateSequence(image, monitor, phases);
  return connectWord;
}

UpdateOutcome ProgramBox(CProgramChunk& image, IProgressMonitor* monitor,
                         TransportSelector selectTransport) {
  UpdateOutcome outcome;
  ConnectWordPhases phases(outcome.connectWord);
  try {
    brenvale::RunUpdateSequence(image, monitor, phases, selectTransport);
  } catch (const CError& error) {
    outcome.error = error.GetCode();
  } catch (const CStepError& error) {
    outcome.step = error.GetStep();
    outcome.stepError = error;
  }
  return outcome;
}

}  // namespace brenvale::test

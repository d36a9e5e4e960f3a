#include "tests/support/update_run.h"

#include "firmware/builtin.h"
#include "link/flash_programmer.h"
#include "platform/config.h"

using namespace brenvale;

namespace brenvale::test {

bool LoadBuiltInImage(CProgramChunk& image) {
  const auto container = firmware::ImageContainer();
  if (container.empty() ||
      !image.LoadContainer(container.data(), static_cast<std::uint32_t>(container.size()))) {
    return false;
  }
  image.Descramble(config::kKeyText);
  return image.GetFirstChunk() != nullptr;
}

namespace {

// Stores the version word as soon as the connect returns, so that a later failure keeps it.
void RunSequence(CProgramChunk& image, IProgressMonitor* monitor, std::uint32_t& connectWord) {
  CFlashProgrammer programmer(false, monitor);
  connectWord = programmer.Connect();
  const auto loader = firmware::Loader();
  programmer.DownloadLoader(loader.data(), static_cast<std::uint16_t>(loader.size()));
  programmer.EraseBlocks(monitor, kEraseBlockList, kEraseBlockCount);
  programmer.ProgramChunks(image);
}

}  // namespace

std::uint32_t RunUpdateSequence(CProgramChunk& image, IProgressMonitor* monitor) {
  std::uint32_t connectWord = 0;
  RunSequence(image, monitor, connectWord);
  return connectWord;
}

UpdateOutcome ProgramBox(CProgramChunk& image, IProgressMonitor* monitor) {
  UpdateOutcome outcome;
  try {
    RunSequence(image, monitor, outcome.connectWord);
  } catch (const CError& error) {
    outcome.error = error.GetCode();
  } catch (int step) {
    outcome.step = step;
  }
  return outcome;
}

}  // namespace brenvale::test

#include "app/update_job.h"

#include <span>

#include "firmware/builtin.h"
#include "image/chunk_list.h"
#include "link/flash_programmer.h"
#include "platform/config.h"
#include "transport/driver_table.h"

namespace brenvale {

namespace {

std::string LoadText(unsigned id) { return LoadStringById(id); }

// Loads the built-in image container into the chunk list and descrambles it.
void LoadBuiltInImage(CProgramChunk& image) {
  const auto container = brenvale::firmware::ImageContainer();
  if (container.empty() ||
      !image.LoadContainer(container.data(), static_cast<std::uint32_t>(container.size()))) {
    throw CError(eImageRead);
  }
  image.Descramble(brenvale::config::kKeyText);
  // An empty image is refused before the box is touched: erasing the box and only then finding
  // nothing to write would leave it without firmware.
  if (image.GetFirstChunk() == nullptr) throw CError(eNoChunks);
}

// The steps of one update. Its objects live in this frame, so they are gone (the transport
// closed, the image freed) by the time a failure reaches the handlers of RunUpdateJob.
void UpdateSteps(CUpdateHost& host) {
  CProgramChunk image;
  std::string text;
  LoadBuiltInImage(image);

  IProgressMonitor& monitor = host.GetProgressMonitor();
  CFlashProgrammer programmer(false, &monitor);

  host.SetStatusText(LoadText(IDS_INITIALIZING));
  SelectD2xx();
  programmer.Connect();
  const auto loader = brenvale::firmware::Loader();
  programmer.DownloadLoader(loader.data(), static_cast<std::uint16_t>(loader.size()));

  host.SetStatusText(LoadText(IDS_ERASING));
  programmer.EraseBlocks(&monitor, kEraseBlockList, kEraseBlockCount);

  host.SetStatusText(LoadText(IDS_WRITING));
  programmer.ProgramChunks(image);

  text = FormatCompletedStatus(host.GetProgramFileName());
  host.SetStatusText(text);
  // Posted before the programmer is destroyed: the host may show the result while this thread
  // still ends the link.
  host.PostUpdateDone(IDS_COMPLETED, MB_ICONINFORMATION);
}

}  // namespace

std::string FormatCompletedStatus(const std::string& programFileName) {
  std::string text = LoadText(IDS_COMPLETED_FILE);
  // The name is inserted as it is, never used as a format.
  const auto placeholder = text.find("%s");
  if (placeholder != std::string::npos) text.replace(placeholder, 2, programFileName);
  return text;
}

std::uint32_t RunUpdateJob(CUpdateHost& host) {
  try {
    UpdateSteps(host);
    return kUpdateSucceeded;
  } catch (const CError& error) {
    host.PostErrorMessage(error);
  } catch (int step) {
    host.PostUpdateDone(StepCodeToStringId(step), MB_ICONERROR);
  } catch (...) {
    // Anything else (an allocation failure, a fault of the host) still ends in one message, so
    // the window never waits for a result that does not come.
    host.PostUpdateDone(IDS_ERROR, MB_ICONERROR);
  }
  return kUpdateFailed;
}

}  // namespace brenvale

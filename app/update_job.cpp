#include "app/update_job.h"

#include "app/messages.h"
#include "image/chunk_list.h"
#include "link/built_in_image.h"
#include "link/update_sequence.h"
#include "transport/driver_table.h"

namespace brenvale {

namespace {

std::string LoadText(unsigned id) { return LoadStringById(id); }

// The status texts of the sequence's phases, shown by the host; success is posted from the last
// phase, while the programmer still exists, so the host may show it while the link ends.
class HostPhases : public IUpdatePhases {
 public:
  explicit HostPhases(CUpdateHost& host) : m_host(host) {}

  void Initializing() override { m_host.SetStatusText(LoadText(IDS_INITIALIZING)); }
  void Erasing() override { m_host.SetStatusText(LoadText(IDS_ERASING)); }
  void Writing() override { m_host.SetStatusText(LoadText(IDS_WRITING)); }
  void Completed() override {
    m_host.SetStatusText(FormatCompletedStatus(m_host.GetProgramFileName()));
    m_host.PostResult(UpdateResult::Succeeded());
  }

 private:
  CUpdateHost& m_host;
};

// The steps of one update. Its objects live in this frame, so they are gone (the transport
// closed, the image freed) by the time a failure reaches the handlers of RunUpdateJob.
void UpdateSteps(CUpdateHost& host) {
  CProgramChunk image;
  LoadBuiltInImage(image);
  HostPhases phases(host);
  RunUpdateSequence(image, &host.GetProgressMonitor(), phases, &SelectD2xx);
}

}  // namespace

std::string FormatCompletedStatus(const std::string& programFileName) {
  std::string text = LoadText(IDS_COMPLETED_FILE);
  // The name is inserted as it is, never used as a format.
  const auto placeholder = text.find("%s");
  if (placeholder != std::string::npos) text.replace(placeholder, 2, programFileName);
  return text;
}

UpdateResult RunUpdateJob(CUpdateHost& host) {
  UpdateResult result;
  try {
    UpdateSteps(host);
    return UpdateResult::Succeeded();  // already posted by the last phase
  } catch (const CError& error) {
    host.PostErrorMessage(error);
    return UpdateResult::Failed(error);
  } catch (const CStepError& error) {
    result = UpdateResult::Failed(error);
  } catch (...) {
    // Anything else (an allocation failure, a fault of the host) still ends in one message, so
    // the window never waits for a result that does not come.
    result = UpdateResult::FailedUnexpectedly();
  }
  host.PostResult(result);
  return result;
}

}  // namespace brenvale

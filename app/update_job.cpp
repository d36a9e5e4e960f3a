#include "app/update_job.h"

#include "app/failure_explanation.h"
#include "app/messages.h"
#include "app/update_image.h"
#include "image/chunk_list.h"
#include "link/box_control.h"
#include "link/built_in_image.h"
#include "link/update_sequence.h"
#include "transport/driver_table.h"
#include "transport/tcp_host.h"

namespace brenvale {

namespace {

std::string LoadText(unsigned id) { return LoadStringById(id); }

// The status texts of the sequence's phases, shown by the host; success is posted from the last
// phase, while the programmer still exists, so the host may show it while the link ends. It
// also notes how far the update came, for a failure's explanation.
class HostPhases : public IUpdatePhases {
 public:
  HostPhases(CUpdateHost& host, const BoxTarget& target, FailureContext& context)
      : m_host(host), m_target(target), m_context(context) {}

  // The host's box is named before the transport opens it, as the console's options name it.
  void Initializing() override {
    m_host.SetStatusText(LoadText(IDS_INITIALIZING));
    if (IsNetworkTransport(*m_target.transport)) m_context.endpoint = m_target.box;
    ChooseTargetBox(m_target);
    if (IsNetworkTransport(*m_target.transport)) {
      m_context.endpoint = TcpEndpointText(*GetTcpEndpoint());
    }
  }
  void Erasing() override { m_host.SetStatusText(LoadText(IDS_ERASING)); }
  void Writing() override { m_host.SetStatusText(LoadText(IDS_WRITING)); }
  void Completed() override {
    m_host.SetStatusText(FormatCompletedStatus(m_host.GetProgramFileName()));
    m_host.PostResult(UpdateResult::Succeeded());
  }
  FlashMilestones* Milestones() override { return &m_context.milestones; }

 private:
  CUpdateHost& m_host;
  const BoxTarget& m_target;
  FailureContext& m_context;
};

// The steps of one update. Its objects live in this frame, so they are gone (the transport
// closed, the built-in image freed) by the time a failure reaches the handlers of RunUpdateJob.
void UpdateSteps(CUpdateHost& host, FailureContext& context) {
  CProgramChunk builtIn;
  CProgramChunk* image = host.GetProgramImage();
  if (image == nullptr) {
    LoadBuiltInImage(builtIn);
    image = &builtIn;
  }
  context.imageVersionWord = ImageVersionWord(*image);
  const BoxTarget target = host.GetBoxTarget();
  context.transport = target.transport;
  context.box = target.box;
  HostPhases phases(host, target, context);
  RunUpdateSequence(*image, &host.GetProgressMonitor(), phases, target.transport->select);
}

UpdateResult WithDetails(UpdateResult result, std::string details) {
  result.details = std::move(details);
  return result;
}

}  // namespace

void CUpdateHost::PostErrorMessage(const CError& error, std::string details) {
  PostResult(WithDetails(UpdateResult::Failed(error), std::move(details)));
}

std::string FormatCompletedStatus(const std::string& programFileName) {
  std::string text = LoadText(IDS_COMPLETED_FILE);
  // The name is inserted as it is, never used as a format.
  const auto placeholder = text.find("%s");
  if (placeholder != std::string::npos) text.replace(placeholder, 2, programFileName);
  return text;
}

UpdateResult RunUpdateJob(CUpdateHost& host) {
  FailureContext context;
  UpdateResult result;
  try {
    UpdateSteps(host, context);
    return UpdateResult::Succeeded();  // already posted by the last phase
  } catch (const CError& error) {
    context.frontEnd = host.GetFrontEnd();
    if (error.GetCode() == eVersion) context.reportedVersion = GetVersion();
    const std::string details = ExplainError(error, context);
    host.PostErrorMessage(error, details);
    return WithDetails(UpdateResult::Failed(error), details);
  } catch (const CStepError& error) {
    context.frontEnd = host.GetFrontEnd();
    result = WithDetails(UpdateResult::Failed(error), ExplainStep(error, context));
  } catch (...) {
    // Anything else (an allocation failure, a fault of the host) still ends in one message, so
    // the window never waits for a result that does not come.
    result = UpdateResult::FailedUnexpectedly();
  }
  host.PostResult(result);
  return result;
}

}  // namespace brenvale

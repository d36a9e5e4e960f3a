// The Update job: one firmware update, from the built-in image or a program file, to the box.
//
// The job knows no window. Whoever hosts it (the dialog, the console front end) gives it a
// status line, a progress monitor and a way to post the one result.
#pragma once

#include <cstdint>
#include <string>

#include "app/box_choice.h"
#include "app/failure_explanation.h"
#include "app/update_result.h"
#include "image/chunk_list.h"
#include "link/i_progress_monitor.h"
#include "platform/error.h"

namespace brenvale {

// What the job needs from its host. Called on the job's thread.
class CUpdateHost {
 public:
  // Shows a status text; returns once the host shows it.
  virtual void SetStatusText(const std::string& text) = 0;
  // The monitor that the erase and the write report to.
  virtual IProgressMonitor& GetProgressMonitor() = 0;
  // Fills the %s of the final status text: the program file's name, empty for the built-in image.
  virtual std::string GetProgramFileName() const = 0;
  // The image to write: a program file the host has read and checked, or null for the built-in
  // image.
  virtual CProgramChunk* GetProgramImage() { return nullptr; }
  // The box to update; the default is the single box on the D2XX driver.
  virtual BoxTarget GetBoxTarget() const { return {}; }
  // Whose words a failure's explanation is written in; asked when the failure is explained.
  virtual FrontEnd GetFrontEnd() const { return FrontEnd::kConsole; }
  // Posts the single result; the host shows its message in its own way. Must not wait for the
  // host. Success is posted while the link is still being ended, a failure once it has ended.
  virtual void PostResult(const UpdateResult& result) = 0;

  // Posts the result that belongs to a caught CError, with its explanation as details.
  void PostErrorMessage(const CError& error, std::string details = {});

 protected:
  ~CUpdateHost() = default;
};

// Runs the update; posts exactly one result through the host and returns the same result, a
// failure with its explanation in details. Never throws.
UpdateResult RunUpdateJob(CUpdateHost& host);

// String 115 with the program file name in place of %s.
std::string FormatCompletedStatus(const std::string& programFileName);

}  // namespace brenvale

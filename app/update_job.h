// The Update job: one firmware update from the built-in image to the box, end to end.
//
// The job knows no window. Whoever hosts it (the dialog, the console front end) gives it a
// status line, a progress monitor and a way to post the one result message.
#pragma once

#include <cstdint>
#include <string>

#include "app/messages.h"
#include "link/progress_monitor.h"
#include "platform/error.h"

namespace brenvale {

// What the job needs from its host. Called on the job's thread.
class CUpdateHost {
 public:
  // Shows a status text; returns once the host shows it.
  virtual void SetStatusText(const std::string& text) = 0;
  // The monitor that the erase and the write report to.
  virtual IProgressMonitor& GetProgressMonitor() = 0;
  // Fills the %s of the final status text (empty in every update).
  virtual std::string GetProgramFileName() const = 0;
  // Posts the single result: a string number and a message style. Must not wait for the host.
  virtual void PostUpdateDone(unsigned stringId, std::uint32_t style) = 0;

  // Posts the message that belongs to a caught CError, with the error style.
  void PostErrorMessage(const CError& error) { PostUpdateDone(ErrorToStringId(error), MB_ICONERROR); }

 protected:
  ~CUpdateHost() = default;
};

// The job's results.
inline constexpr std::uint32_t kUpdateSucceeded = 0;
inline constexpr std::uint32_t kUpdateFailed = 0xFFFFFFFF;

// Runs the update; posts exactly one result through the host and returns kUpdateSucceeded or
// kUpdateFailed. Never throws.
std::uint32_t RunUpdateJob(CUpdateHost& host);

// String 115 with the program file name in place of %s.
std::string FormatCompletedStatus(const std::string& programFileName);

}  // namespace brenvale

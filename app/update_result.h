// UpdateResult: how one Update job ended, for its host to show and for diagnostics to read.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace brenvale {

struct UpdateResult {
  bool succeeded = false;
  unsigned stringId = 0;  // the message to show: "Completed." or the failure's text

  // The failure itself, when it was one of the tool's own errors (at most one is set).
  std::optional<CError> error;
  std::optional<CStepError> stepError;

  // A one-line account of the cause for diagnostics; empty when there is nothing to add to the
  // message ("FT_SetTimeouts returned FT_IO_ERROR (4)", "'D' refused with 0x15 at 0x00002080").
  std::string cause;

  // The lines beneath the message, as brenvale-cli prints them on standard error: the cause, what
  // it means and what to do next. Filled by the job; empty after success.
  std::string details;

  static UpdateResult Succeeded();
  static UpdateResult Failed(const CError& error);
  static UpdateResult Failed(const CStepError& error);
  // A failure of no known kind (an allocation failure, a fault of the host).
  static UpdateResult FailedUnexpectedly();
};

// The cause text of a refused flash step.
std::string DescribeStepError(const CStepError& error);

}  // namespace brenvale

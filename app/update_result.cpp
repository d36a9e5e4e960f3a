/*
 * Builds UpdateResult values. Each Failed overload maps the error to a string id, keeps a copy of
 * the error and fills cause with a one-line text: DescribeCause for a CError, DescribeStepError
 * for a refused flash step. Succeeded and FailedUnexpectedly set only the flag and the string id,
 * so cause stays empty.
 */
#include "app/update_result.h"

#include <cstdio>

#include "app/messages.h"

namespace brenvale {

namespace {

// The commands each step stands for.
const char* StepCommands(EStep step) {
  switch (step) {
    case stepStartRefused: return "'R' or 'W'";
    case stepEndRefused: return "'X' or 'E'";
    case stepEraseRefused: return "'B'";
    case stepAddressRefused: return "'A'";
    case stepDataRefused: return "'D'";
    case stepSumRefused: return "'S'";
  }
  // Reached only for a step value outside the cases above, so the text still names something.
  return "flash command";
}

}  // namespace

std::string DescribeStepError(const CStepError& error) {
  char text[96];
  const EStep step = error.GetStep();
  // Without an address the text ends at the reply byte. An erase step reports a block number and
  // every other step an address, e.g. reply 0x15 at 0x2080 for 'D' gives "'D' refused with 0x15 at
  // 0x00002080".
  if (!error.HasAddress()) {
    std::snprintf(text, sizeof text, "%s refused with 0x%02X", StepCommands(step),
                  unsigned{error.GetReply()});
  } else if (step == stepEraseRefused) {
    std::snprintf(text, sizeof text, "%s refused with 0x%02X for block %u", StepCommands(step),
                  unsigned{error.GetReply()}, unsigned{error.GetAddress()});
  } else {
    std::snprintf(text, sizeof text, "%s refused with 0x%02X at 0x%08X", StepCommands(step),
                  unsigned{error.GetReply()}, unsigned{error.GetAddress()});
  }
  return text;
}

UpdateResult UpdateResult::Succeeded() {
  UpdateResult result;
  result.succeeded = true;
  result.stringId = IDS_COMPLETED;
  return result;
}

UpdateResult UpdateResult::Failed(const CError& error) {
  UpdateResult result;
  result.stringId = ErrorToStringId(error);
  result.error = error;
  result.cause = DescribeCause(error);
  return result;
}

UpdateResult UpdateResult::Failed(const CStepError& error) {
  UpdateResult result;
  result.stringId = ErrorToStringId(error);
  result.stepError = error;
  result.cause = DescribeStepError(error);
  return result;
}

UpdateResult UpdateResult::FailedUnexpectedly() {
  UpdateResult result;
  result.stringId = IDS_ERROR;
  return result;
}

}  // namespace brenvale

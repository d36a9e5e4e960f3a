// The job's typed result: message, success, and the cause that diagnostics read.
#include <gtest/gtest.h>

#include "app/messages.h"
#include "app/update_result.h"

using namespace brenvale;

namespace {

// Succeeded carries IDS_COMPLETED with no error, no step error and an empty cause.
TEST(UpdateResultTest, ASuccessShowsCompletedAndHasNoCause) {
  const UpdateResult result = UpdateResult::Succeeded();
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.stringId, unsigned{IDS_COMPLETED});
  EXPECT_FALSE(result.error || result.stepError);
  EXPECT_EQ(result.cause, "");
}

TEST(UpdateResultTest, AFailedCallKeepsTheErrorAndItsCause) {
  // The cause joins the call name with the D2XX status name and its number, as the expected text
  // below shows for status 4.
  const CError error(eDriverSetup, ECause::eD2xxStatus, 4, "FT_SetTimeouts");
  const UpdateResult result = UpdateResult::Failed(error);
  EXPECT_FALSE(result.succeeded);
  // The setup error code eDriverSetup is shown as IDS_USB_DRIVER_OPEN.
  EXPECT_EQ(result.stringId, unsigned{IDS_USB_DRIVER_OPEN});
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->GetCode(), eDriverSetup);
  EXPECT_EQ(result.cause, "FT_SetTimeouts returned FT_IO_ERROR (4)");
}

TEST(UpdateResultTest, ARefusedStepNamesTheCommandTheReplyAndThePlace) {
  struct Case {
    CStepError error;
    unsigned stringId;
    const char* cause;
  };
  // The start step maps to IDS_COMMUNICATION, erase to IDS_FLASH_ERASE, and the address, data and
  // sum steps to IDS_FLASH_WRITE. Each cause gives the command letter and the reply as two hex
  // digits, then a block in decimal or an address as eight hex digits, and no place for start and
  // sum.
  const Case cases[] = {
      {CStepError(stepStartRefused, 0x15), IDS_COMMUNICATION, "'R' or 'W' refused with 0x15"},
      {CStepError(stepEraseRefused, 0x00, 0x0B), IDS_FLASH_ERASE,
       "'B' refused with 0x00 for block 11"},
      {CStepError(stepAddressRefused, 0x15, 0x2000), IDS_FLASH_WRITE,
       "'A' refused with 0x15 at 0x00002000"},
      {CStepError(stepDataRefused, 0xFF, 0xFFFFFF80), IDS_FLASH_WRITE,
       "'D' refused with 0xFF at 0xFFFFFF80"},
      {CStepError(stepSumRefused, 0x15), IDS_FLASH_WRITE, "'S' refused with 0x15"},
  };
  for (const Case& c : cases) {
    const UpdateResult result = UpdateResult::Failed(c.error);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.stringId, c.stringId) << c.cause;
    ASSERT_TRUE(result.stepError.has_value());
    EXPECT_EQ(result.stepError->GetStep(), c.error.GetStep());
    EXPECT_EQ(result.cause, c.cause);
  }
}

// Any failure without a typed cause is shown as IDS_ERROR.
TEST(UpdateResultTest, AnUnexpectedFailureShowsError) {
  const UpdateResult result = UpdateResult::FailedUnexpectedly();
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.stringId, unsigned{IDS_ERROR});
}

}  // namespace

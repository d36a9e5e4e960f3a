/*
 * Checks that every error code and every refused step maps to its message through the string
 * table. ErrorCodeToStringId and StepToStringId give an id, and LoadStringById turns that id into
 * text. ErrorToStringId on a built CError or CStepError must give the same id as its code or step
 * alone. Values outside the named ones fall back to the "Error" text. The table holds texts at 101
 * to 116 and none just outside that range.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/messages.h"

using namespace brenvale;

namespace {

// One row of the parameter table: an error code and the exact text its string id must load.
struct CodeCase {
  EError code;
  const char* text;
};

class ErrorTranslation : public testing::TestWithParam<CodeCase> {};

// EXPECT_STREQ compares contents rather than pointers, so the table may keep its texts anywhere;
// streaming the code names the failing row in the output.
TEST_P(ErrorTranslation, ShowsTheTextOfItsCode) {
  const auto& c = GetParam();
  EXPECT_STREQ(LoadStringById(ErrorCodeToStringId(c.code)), c.text) << "code " << c.code;
  // The detail never changes the message.
  EXPECT_EQ(ErrorToStringId(CError(c.code, 0xDEADBEEF)),
            ErrorCodeToStringId(c.code));
}

// Lists the named codes, reserved ones included, plus 32 and -1000, which are not in the list;
// both of those must land on the generic "Error" text.
INSTANTIATE_TEST_SUITE_P(
    AllRanges, ErrorTranslation,
    testing::Values(CodeCase{eCancelled, "Error"}, CodeCase{eNoMemory, "Error"},
                    CodeCase{eReserved0, "Error"}, CodeCase{eReserved2, "Program File can not read."},
                    CodeCase{eImageRead, "Program File can not read."},
                    CodeCase{eNoChunks, "Program File can not read."},
                    CodeCase{eNotSupported, "Program File can not read."},
                    CodeCase{eReserved9, "Program File can not read."}, CodeCase{eReserved10, "Error"},
                    CodeCase{eDriverOpen, "USB Driver can not open."},
                    CodeCase{eDriverSetup, "USB Driver can not open."},
                    CodeCase{eWriteFailed, "Communication error"},
                    CodeCase{eUsbTransfer, "Communication error"},
                    CodeCase{eNetConnect, "Error"}, CodeCase{eNetReceive, "Error"},
                    CodeCase{eReserved19, "Communication error with target."},
                    CodeCase{eTimeout, "Communication error with target."},
                    CodeCase{eReserved24, "Error"}, CodeCase{eReserved25, "Communication error with target."},
                    CodeCase{eReservedFlashWrite, "Flash ROM write error."},
                    CodeCase{eNoResync, "Communication error with target."},
                    CodeCase{eReservedVersion, "Version error."}, CodeCase{eVersion, "Version error."},
                    CodeCase{eReserved3, "Program File can not read."},
                    CodeCase{eFileOpen, "Program File can not read."},
                    CodeCase{eFileWrite, "Program File can not read."},
                    CodeCase{eBoxNotUnique, "USB Driver can not open."},
                    CodeCase{eBoxNotFound, "USB Driver can not open."},
                    CodeCase{eReserved20, "Communication error with target."},
                    CodeCase{eBoxFault, "Communication error with target."},
                    CodeCase{eReserved23, "Communication error with target."},
                    CodeCase{eStatusTimeout, "Communication error with target."},
                    CodeCase{eBadReply, "Communication error with target."},
                    CodeCase{static_cast<EError>(32), "Error"},
                    CodeCase{static_cast<EError>(-1000), "Error"}));

// The six named steps plus 6 and -1 as values outside them, which must give the generic text.
TEST(StepTranslation, EachStepShowsItsText) {
  const std::pair<EStep, const char*> cases[] = {
      {stepStartRefused, "Communication error"},     {stepEndRefused, "Communication error"},
      {stepEraseRefused, "Flash ROM erase error."},  {stepAddressRefused, "Flash ROM write error."},
      {stepDataRefused, "Flash ROM write error."},   {stepSumRefused, "Flash ROM write error."},
      {static_cast<EStep>(6), "Error"},              {static_cast<EStep>(-1), "Error"}};
  for (const auto& [step, text] : cases) {
    // LoadStringById yields a C string, so STREQ compares the text itself; the streamed step names
    // the failing case.
    EXPECT_STREQ(LoadStringById(StepToStringId(step)), text) << "step " << step;
    // The reply byte and the place never change the message.
    EXPECT_EQ(ErrorToStringId(CStepError(step, 0x15, 0x2080)), StepToStringId(step));
  }
}

// Probing 100 and 117 pins both ends of the range, and matching the last text exactly shows the
// ids are not shifted by one.
TEST(StringTable, HoldsSixteenTextsFrom101To116) {
  EXPECT_EQ(LoadStringById(100), nullptr);
  EXPECT_EQ(LoadStringById(117), nullptr);
  for (unsigned id = 101; id <= 116; ++id) EXPECT_NE(LoadStringById(id), nullptr) << id;
  EXPECT_EQ(std::string(LoadStringById(116)), "Please click 'Update' button to start updating.");
}

}  // namespace

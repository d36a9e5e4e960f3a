#include <gtest/gtest.h>

#include <string>

#include "app/messages.h"

using namespace brenvale;

namespace {

struct CodeCase {
  std::int32_t code;
  const char* text;
};

class ErrorTranslation : public testing::TestWithParam<CodeCase> {};

TEST_P(ErrorTranslation, ShowsTheTextOfItsCode) {
  const auto& c = GetParam();
  EXPECT_STREQ(LoadStringById(ErrorCodeToStringId(c.code)), c.text) << "code " << c.code;
  // The detail never changes the message.
  EXPECT_EQ(ErrorToStringId(CError(static_cast<EError>(c.code), 0xDEADBEEF)),
            ErrorCodeToStringId(c.code));
}

INSTANTIATE_TEST_SUITE_P(
    AllRanges, ErrorTranslation,
    testing::Values(CodeCase{eCancelled, "Error"}, CodeCase{eNoMemory, "Error"},
                    CodeCase{0, "Error"}, CodeCase{2, "Program File can not read."},
                    CodeCase{eImageRead, "Program File can not read."},
                    CodeCase{eNoChunks, "Program File can not read."},
                    CodeCase{eNotSupported, "Program File can not read."},
                    CodeCase{9, "Program File can not read."}, CodeCase{10, "Error"},
                    CodeCase{eDriverOpen, "USB Driver can not open."},
                    CodeCase{eDriverSetup, "USB Driver can not open."},
                    CodeCase{eWriteFailed, "Communication error"},
                    CodeCase{eUsbTransfer, "Communication error"},
                    CodeCase{eNetConnect, "Error"}, CodeCase{eNetReceive, "Error"},
                    CodeCase{19, "Communication error with target."},
                    CodeCase{eTimeout, "Communication error with target."},
                    CodeCase{24, "Error"}, CodeCase{25, "Communication error with target."},
                    CodeCase{26, "Flash ROM write error."},
                    CodeCase{eNoResync, "Communication error with target."},
                    CodeCase{28, "Version error."}, CodeCase{eVersion, "Version error."},
                    CodeCase{32, "Error"}, CodeCase{-1000, "Error"}));

TEST(StepTranslation, EachStepShowsItsText) {
  const std::pair<int, const char*> cases[] = {
      {0, "Communication error"},   {1, "Communication error"},
      {2, "Flash ROM erase error."}, {3, "Flash ROM write error."},
      {4, "Flash ROM write error."}, {5, "Flash ROM write error."},
      {6, "Error"},                 {-1, "Error"}};
  for (const auto& [step, text] : cases) {
    EXPECT_STREQ(LoadStringById(StepCodeToStringId(step)), text) << "step " << step;
  }
}

TEST(StringTable, HoldsSixteenTextsFrom101To116) {
  EXPECT_EQ(LoadStringById(100), nullptr);
  EXPECT_EQ(LoadStringById(117), nullptr);
  for (unsigned id = 101; id <= 116; ++id) EXPECT_NE(LoadStringById(id), nullptr) << id;
  EXPECT_EQ(std::string(LoadStringById(116)), "Please click 'Update' button to start updating.");
}

}  // namespace

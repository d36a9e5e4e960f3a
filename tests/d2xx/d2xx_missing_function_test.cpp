// The D2XX driver against a library build that lacks FT_EE_UARead, the last of the 22 names
// (ctest points LD_LIBRARY_PATH at sim-lib/no-uaread).
#include <gtest/gtest.h>

#include "tests/d2xx/d2xx_test_support.h"

using namespace brenvale;

namespace {

using D2xxMissingFunctionTest = brenvale::test::D2xxFixture;

TEST_F(D2xxMissingFunctionTest, LibraryWithoutUaReadIsRefusedEveryTime) {
  Attach("device serial=KS1\n");
  // A second open must not call through the entries left unresolved by the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(ErrorOf(DrvOpen), eDriverSetup);
    EXPECT_FALSE(DrvIsOpen());
    EXPECT_FALSE(IsD2xxLibraryLoaded());
  }
  EXPECT_EQ(m_sim.CallCount(), 0u);
  const std::optional<CError> error = CaughtError([] { LoadD2xxLibrary(kD2xxLibraryFileName); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetCode(), eDriverSetup);
  ASSERT_NE(error->GetCall(), nullptr);
  EXPECT_STREQ(error->GetCall(), "FT_EE_UARead") << "the error names the missing function";

  // Nothing else reaches the library either.
  std::uint8_t buffer[2] = {};
  EXPECT_EQ(DrvWrite(buffer, 2), 0u);
  EXPECT_EQ(DrvReadAvailable(buffer, 2), 0u);
  DrvPurge();
  DrvClose();
  D2xxExitCleanup();
  EXPECT_EQ(m_sim.CallCount(), 0u);
}

// A fault on the function this build lacks could never act, so the configuration is refused.
TEST_F(D2xxMissingFunctionTest, AFaultOnTheMissingFunctionIsRefused) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m_sim.Configure("device fail=FT_EE_UARead\n"), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(m_sim.LastError(), "line 1: fail: 'FT_EE_UARead' is not a function of this library");
  EXPECT_EQ(m_sim.Configure("device fail=FT_EE_UAWrite\n"), 0) << m_sim.LastError();
}

TEST_F(D2xxMissingFunctionTest, UnknownLibraryFileIsDriverOpen) {
  EXPECT_EQ(ErrorOf([] { LoadD2xxLibrary("libks_cvsh_2XX_absent.so"); }), eDriverOpen);
  EXPECT_FALSE(IsD2xxLibraryLoaded());
}

}  // namespace

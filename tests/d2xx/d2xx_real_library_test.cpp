// The D2XX library for real boxes (usb/d2xx), as far as a machine without a box allows: it is
// found beside the program by its file name, it is the real build, it offers all 22 functions,
// and with no box attached the driver answers as it must.
#include <gtest/gtest.h>

#include "platform/d2xx_api.h"
#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "transport/d2xx_driver.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"

using namespace brenvale;

namespace {

class RealD2xxLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_library.Load(kD2xxLibraryFileName)) << m_library.LastError();
  }
  void TearDown() override {
    D2xxExitCleanup();
    UseAutoDetect();
  }

  // FTDI devices attached to this machine, as the library lists them (0 when it cannot list).
  FT_DWORD AttachedDevices() const {
    FT_DWORD count = 0;
    const auto list = m_library.ResolveAs<PFT_ListDevices>("FT_ListDevices");
    if (list(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return 0;
    return count;
  }

  brenvale::DynamicLibrary m_library;
};

TEST_F(RealD2xxLibraryTest, IsTheRealBuildAndResolvesAllNames) {
  EXPECT_EQ(m_library.Resolve("SimD2xx_Configure"), nullptr);
  for (const char* name : kD2xxFunctionNames) EXPECT_NE(m_library.Resolve(name), nullptr) << name;
  EXPECT_NO_THROW(LoadD2xxLibrary(kD2xxLibraryFileName));
  EXPECT_TRUE(IsD2xxLibraryLoaded());
}

TEST_F(RealD2xxLibraryTest, BadHandlesAndIndicesAreRefused) {
  const auto open = m_library.ResolveAs<PFT_Open>("FT_Open");
  const auto close = m_library.ResolveAs<PFT_Close>("FT_Close");
  const auto queueStatus = m_library.ResolveAs<PFT_GetQueueStatus>("FT_GetQueueStatus");
  FT_HANDLE handle = nullptr;
  EXPECT_EQ(open(static_cast<int>(AttachedDevices()), &handle), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(open(-1, &handle), FT_INVALID_PARAMETER);
  int notAHandle = 0;
  FT_DWORD queued = 0;
  EXPECT_EQ(close(&notAHandle), FT_INVALID_HANDLE);
  EXPECT_EQ(queueStatus(&notAHandle, &queued), FT_INVALID_HANDLE);
}

TEST_F(RealD2xxLibraryTest, DriverWithoutABoxAnswersDriverOpen) {
  if (AttachedDevices() != 0) GTEST_SKIP() << "FTDI devices are attached to this machine";
  SelectD2xx();
  try {
    DrvOpen();
    FAIL() << "no box is attached, yet the open succeeded";
  } catch (const CError& error) {
    EXPECT_EQ(error.GetCode(), eDriverOpen);
  }
  EXPECT_FALSE(DrvIsOpen());
  EXPECT_TRUE(IsD2xxLibraryLoaded());
}

}  // namespace

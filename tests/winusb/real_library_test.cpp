// The real bulk-USB library (over libusb), as the driver loads it from beside the program. The
// test machine has no box attached.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "transport/drivers.h"
#include "transport/winusb_driver.h"

using namespace brenvale;

namespace {

// RTLD_NOLOAD only finds the library if it is already loaded, and never loads it. The dlopen still
// takes a reference, which the dlclose gives back. An empty path means the library is not loaded.
std::string LoadedLibraryPath() {
  void* handle = dlopen(kWinUsbLibraryName, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  dlclose(handle);
  return path;
}

TEST(WinUsbRealLibraryTest, LoadsResolvesAndWithoutABoxAnswersDriverOpen) {
  EXPECT_NO_THROW(LoadWinUsbLibrary(kWinUsbLibraryName));
  // The bare name must resolve to the copy beside the program, under a /bin/ directory.
  EXPECT_NE(LoadedLibraryPath().find("/bin/"), std::string::npos) << LoadedLibraryPath();

  std::vector<std::string> paths;
  WinUsbDevicePaths(WinUsbBoxClass(), paths);
  EXPECT_TRUE(paths.empty());

  g_driverTable = kWinUsbDriver;
  try {
    DrvOpen();
    FAIL() << "a box was found";
  } catch (const CError& error) {
    EXPECT_EQ(error.GetCode(), eDriverOpen);
  }
  EXPECT_FALSE(DrvIsOpen());

  // After cleanup, the library must be both marked unloaded and absent from the process.
  WinUsbExitCleanup();
  EXPECT_FALSE(InspectWinUsbDriver().libraryLoaded);
  EXPECT_TRUE(LoadedLibraryPath().empty());
}

}  // namespace

// The simulated D2XX library's configuration: every fault is refused with its line number and
// what is wrong, and the library answers a refused configuration with failing calls (no
// exception, no unbounded read).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d2xx_api.h"
#include "platform/dynamic_library.h"
#include "sim/box_model/box_model.h"
#include "sim/d2xx/sim_d2xx_config.h"
#include "sim/d2xx/sim_d2xx_control.h"
#include "tests/support/file_bytes.h"
#include "transport/d2xx_driver.h"

using namespace brenvale;
using brenvale::sim::ParseSimD2xxConfig;

namespace {

namespace fs = std::filesystem;

// A fresh folder for the files a configuration names; {dir} in a text stands for it. A death
// test's child (a fresh run of the same test) takes its parent's folder, handed down in the
// environment, so that both name the same files.
class SimD2xxConfigTest : public ::testing::Test {
 protected:
  static constexpr char kDirVariable[] = "SIM_D2XX_CONFIG_TEST_DIR";

  void SetUp() override {
    if (const char* inherited = std::getenv(kDirVariable)) {
      m_dir = inherited;
      return;
    }
    std::string pattern = ::testing::TempDir() + "simd2xx-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_ownsDir = true;
    ::setenv(kDirVariable, pattern.c_str(), 1);
  }
  void TearDown() override {
    if (!m_ownsDir) return;
    ::unsetenv(kDirVariable);
    fs::remove_all(m_dir);
  }

  std::string Expand(std::string text) const {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
      text.replace(at, 5, m_dir.string());
    }
    return text;
  }

  std::string WriteFile(const std::string& name, std::size_t size, char fill = '\x5A') const {
    const fs::path path = m_dir / name;
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path.string();
  }

  fs::path m_dir;
  bool m_ownsDir = false;
};

struct BadConfig {
  const char* text;
  const char* message;  // the whole reason, {dir} expanded
};

TEST_F(SimD2xxConfigTest, BadConfigurationNamesItsLineAndFault) {
  WriteFile("big.bin", sim::kFlashSize + 1);
  // A FIFO without a writer: reading it would wait for ever, writing it would wait for a reader.
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
  const BadConfig cases[] = {
      {"device refuse=Q", "line 1: refuse: 'Q' is not a flash command (one of R B X W A D S E)"},
      {"device silent=e", "line 1: silent: 'e' is not a flash command (one of R B X W A D S E)"},
      {"device refuse=BX", "line 1: refuse: 'BX' is not a flash command (one of R B X W A D S E)"},
      {"device\ndevice fail=FT_Nonexistent",
       "line 2: fail: 'FT_Nonexistent' is not a function of this library"},
      {"device cut-after=-1", "line 1: cut-after='-1' is not a number from 0 to "
                              "18446744073709551615"},
      {"device cut-after=99999999999999999999",
       "line 1: cut-after='99999999999999999999' is not a number from 0 to 18446744073709551615"},
      {"device latency=+5", "line 1: latency='+5' is not a number from 0 to 60000"},
      {"device status=0x100", "line 1: status='0x100' is not a number from 0 to 255"},
      {"device id=", "line 1: id='' is not a number from 0 to 4294967295"},
      {"device refuse=B:0", "line 1: refuse: occurrence '0' is not a number from 1 to 1000000"},
      {"device refuse=B:1:0x1FF", "line 1: refuse: reply '0x1FF' is not a byte"},
      {"device silent=D:2:0x15", "line 1: silent='D:2:0x15' has the wrong number of ':' fields"},
      {"# boxes\n\ndevice colour=red", "line 3: unknown setting 'colour'"},
      {"device sparkly", "line 1: unknown setting 'sparkly'"},
      {"device held=yes", "line 1: 'held' takes no value"},
      {"list-fails now", "line 1: list-fails takes no settings"},
      {"device\ngadget", "line 2: unknown statement 'gadget'"},
      {"device description=\"open", "line 1: unterminated quote"},
      {"device firmware=1000",
       "line 1: firmware='1000' is not a version in hexadecimal with 0x, from 0x0000 to 0xFFFF "
       "(0x2001 is version 2.0.0.1)"},
      {"device version-after=0x10000",
       "line 1: version-after='0x10000' is not a version in hexadecimal with 0x, from 0x0000 to "
       "0xFFFF (0x2001 is version 2.0.0.1)"},
      // A second fault for one letter would replace the first without a word.
      {"device refuse=B:2 refuse=B:3", "line 1: refuse: a fault for 'B' is already set"},
      {"device refuse=D silent=D:4", "line 1: silent: a fault for 'D' is already set"},
      {"device flash-in={dir}", "line 1: flash-in: '{dir}' is a directory"},
      {"device flash-in=/dev/zero", "line 1: flash-in: '/dev/zero' is not a regular file"},
      {"device flash-in={dir}/fifo", "line 1: flash-in: '{dir}/fifo' is not a regular file"},
      {"device flash-in={dir}/big.bin",
       "line 1: flash-in: '{dir}/big.bin' is larger than the flash (90112 bytes)"},
      {"device flash-in={dir}/absent.bin",
       "line 1: flash-in: cannot open '{dir}/absent.bin': No such file or directory"},
      {"device flash-out={dir}", "line 1: flash-out: '{dir}' is a directory"},
      {"device flash-out={dir}/fifo", "line 1: flash-out: '{dir}/fifo' is not a regular file"},
      {"device flash-out={dir}/absent/box.bin",
       "line 1: flash-out: cannot create '{dir}/absent/box.bin': No such file or directory"},
  };
  for (const BadConfig& bad : cases) {
    const std::string text = Expand(bad.text);
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseSimD2xxConfig(text, error).has_value());
    EXPECT_EQ(error, Expand(bad.message));
  }
}

TEST_F(SimD2xxConfigTest, EverySettingIsTakenAndFlashInIsReadUpToTheFlashSize) {
  const std::string image = WriteFile("image.bin", sim::kFlashSize, '\x3C');
  const std::string text = Expand(
      "# two boxes\n"
      "device id=0x04036001 serial=A1 description=\"FT232R USB UART\" held faulty-read "
      "fail=FT_Write fail=FT_EE_UARead firmware=0x1234 status=0x81 no-status bad-tag "
      "version-after=0x2000 cut-after=18446744073709551615 refuse=B:3:0x14 silent=D:2 "
      "latency=60000\n"
      "device flash-in=" + image + " flash-out={dir}/out.bin   # the second\n"
      "list-fails\n");
  std::string error;
  const auto config = ParseSimD2xxConfig(text, error);
  ASSERT_TRUE(config.has_value()) << error;
  EXPECT_TRUE(config->listFails);
  ASSERT_EQ(config->devices.size(), 2u);

  const sim::SimDeviceConfig& first = config->devices[0];
  EXPECT_EQ(first.id, 0x04036001u);
  EXPECT_EQ(first.serial, "A1");
  EXPECT_EQ(first.description, "FT232R USB UART");
  EXPECT_TRUE(first.held);
  EXPECT_TRUE(first.faultyRead);
  EXPECT_FALSE(config->devices[1].faultyRead);
  EXPECT_EQ(first.failing, (std::set<std::string>{"FT_Write", "FT_EE_UARead"}));
  EXPECT_EQ(first.latencyMs, 60000u);
  EXPECT_EQ(first.box.firmwareVersion, 0x1234);
  const sim::BoxFaults& faults = first.box.faults;
  EXPECT_EQ(faults.status, 0x81);
  EXPECT_TRUE(faults.noStatus);
  EXPECT_TRUE(faults.badTag);
  EXPECT_EQ(faults.versionAfterWrite, 0x2000);
  EXPECT_EQ(faults.cutAfterBytes, UINT64_MAX);
  ASSERT_EQ(faults.command.count('B'), 1u);
  EXPECT_EQ(faults.command.at('B').occurrence, 3);
  EXPECT_EQ(faults.command.at('B').reply, 0x14);
  ASSERT_EQ(faults.command.count('D'), 1u);
  EXPECT_EQ(faults.command.at('D').kind, sim::CommandFault::Kind::Silent);
  EXPECT_EQ(faults.command.at('D').occurrence, 2);

  const sim::SimDeviceConfig& second = config->devices[1];
  EXPECT_EQ(second.serial, "KS000002");
  EXPECT_EQ(second.flashImage, std::vector<std::uint8_t>(sim::kFlashSize, 0x3C));
  EXPECT_EQ(second.flashOut, (m_dir / "out.bin").string());
  EXPECT_FALSE(fs::exists(m_dir / "out.bin")) << "checking flash-out writes nothing";
}

// The library reads BRENVALE_SIM_D2XX once per process, so each case runs in a fresh one and
// reports through its exit status: FT_ListDevices's status, or 100 + the device count.
int ListInFreshLibrary(const std::string& configPath) {
  ::setenv(sim::kSimD2xxConfigVariable, configPath.c_str(), 1);
  DynamicLibrary library;
  if (!library.Load(kD2xxLibraryFileName)) return 99;
  const auto list = library.ResolveAs<PFT_ListDevices>("FT_ListDevices");
  const auto open = library.ResolveAs<PFT_Open>("FT_Open");
  FT_DWORD count = 0;
  const FT_STATUS status = list(&count, nullptr, FT_LIST_NUMBER_ONLY);
  if (status != FT_OK) {
    FT_HANDLE handle = nullptr;
    return open(0, &handle) == FT_DEVICE_NOT_FOUND ? static_cast<int>(status) : 98;
  }
  return 100 + static_cast<int>(count);
}

TEST_F(SimD2xxConfigTest, LibraryWithRefusedConfigurationFailsItsCallsAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string zero = WriteFile("zero.cfg", 0);
  std::ofstream(zero) << "device\ndevice flash-in=/dev/zero\n";
  const std::string folder = WriteFile("folder.cfg", 0);
  std::ofstream(folder) << "device flash-in=" << m_dir.string() << "\n";
  const struct {
    std::string configPath;
    std::string message;
  } cases[] = {
      {zero, zero + ": line 2: flash-in: '/dev/zero' is not a regular file"},
      {folder, folder + ": line 1: flash-in: '" + m_dir.string() + "' is a directory"},
      {m_dir.string(), m_dir.string() + ": cannot read '" + m_dir.string() + "': Is a directory"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.configPath);
    EXPECT_EXIT(std::exit(ListInFreshLibrary(bad.configPath)), ::testing::ExitedWithCode(FT_IO_ERROR),
                "simulated D2XX library: " + bad.message);
  }
}

TEST_F(SimD2xxConfigTest, LibraryTakesAValidConfigurationFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string image = WriteFile("image.bin", 16);
  const std::string config = WriteFile("good.cfg", 0);
  std::ofstream(config) << "device serial=A1\ndevice flash-in=" << image << " refuse=E\n";
  EXPECT_EXIT(std::exit(ListInFreshLibrary(config)), ::testing::ExitedWithCode(102), "");
}

// One process's use of the boxes, in a fresh library: it opens the devices at the indexes in
// open and leaves them open (the library's unload then closes the books), and changes the
// flash of each as an update would, filling it with fill, unless fill is nothing. 0 when all
// went as planned.
int UseBoxesInFreshLibrary(const std::string& configPath, const std::vector<int>& open,
                           std::optional<std::uint8_t> fill) {
  ::setenv(sim::kSimD2xxConfigVariable, configPath.c_str(), 1);
  const sim::SimD2xxControl sim(kD2xxLibraryFileName);
  DynamicLibrary library;
  if (!sim.IsLoaded() || !library.Load(kD2xxLibraryFileName)) return 99;
  const auto openDevice = library.ResolveAs<PFT_Open>("FT_Open");
  for (const int index : open) {
    FT_HANDLE handle = nullptr;
    if (openDevice(index, &handle) != FT_OK) return 10 + index;
    std::vector<std::uint8_t>& flash = sim.Model(index)->MutableFlash();
    if (fill) std::fill(flash.begin(), flash.end(), *fill);
  }
  return 0;
}

// Each process that loads the library has boxes of its own; the flash-out files are shared.
// A process writes a file only for a box it opened, and overwrites one only when it changed
// that box: the processes of "update --all" (one per box, and each opening every box while it
// looks for its own) must not undo each other's updates.
TEST_F(SimD2xxConfigTest, FlashOutIsWrittenOnlyByTheProcessThatOpenedAndChangedTheBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string config = WriteFile("boxes.cfg", 0);
  std::ofstream(config) << Expand("device serial=KS1 flash-out={dir}/ks1.bin\n"
                                  "device serial=KS2 flash-out={dir}/ks2.bin\n"
                                  "device serial=KS3 flash-out={dir}/ks3.bin\n");
  const auto ks1 = m_dir / "ks1.bin";
  const auto ks2 = m_dir / "ks2.bin";
  const auto ks3 = m_dir / "ks3.bin";
  const std::vector<std::uint8_t> factory = sim::BoxModel().Flash();

  // Two processes, each updating a box of its own.
  EXPECT_EXIT(std::exit(UseBoxesInFreshLibrary(config, {0}, 0x11)), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(std::exit(UseBoxesInFreshLibrary(config, {1}, 0x22)), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EQ(brenvale::test::ReadFileBytes(ks1), std::vector<std::uint8_t>(sim::kFlashSize, 0x11))
      << "the second process overwrote the first one's box";
  EXPECT_EQ(brenvale::test::ReadFileBytes(ks2), std::vector<std::uint8_t>(sim::kFlashSize, 0x22));
  EXPECT_FALSE(fs::exists(ks3)) << "a box no process opened got a file";

  // A process that opens every box and changes none (a listing, a search by serial number)
  // leaves the files there as they are, and creates the one that is missing.
  EXPECT_EXIT(std::exit(UseBoxesInFreshLibrary(config, {0, 1, 2}, std::nullopt)),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(brenvale::test::ReadFileBytes(ks1), std::vector<std::uint8_t>(sim::kFlashSize, 0x11));
  EXPECT_EQ(brenvale::test::ReadFileBytes(ks2), std::vector<std::uint8_t>(sim::kFlashSize, 0x22));
  EXPECT_EQ(brenvale::test::ReadFileBytes(ks3), factory);
}

// Buffers for the identity record's four texts, pointed at by the record.
struct IdentityRecord {
  char manufacturer[kFtManufacturerFieldSize] = "KESTRAN";
  char manufacturerId[kFtManufacturerIdFieldSize] = "KS";
  char description[kFtDescriptionFieldSize] = "Corvintaler SH";
  char serial[kFtSerialFieldSize] = "KS1";
  FT_PROGRAM_DATA data{};
  IdentityRecord() {
    data.Signature2 = 0xFFFFFFFF;
    data.Manufacturer = manufacturer;
    data.ManufacturerId = manufacturerId;
    data.Description = description;
    data.SerialNumber = serial;
  }
};

// One call of each function the library exports, with arguments it takes (FT_OK on a healthy
// device), on the device opened as handle (FT_Open and FT_ListDevices need none).
struct FunctionCall {
  const char* name;
  bool onOpenDevice;
  FT_STATUS whenFailing;
  FT_STATUS (*call)(DynamicLibrary& library, FT_HANDLE handle);
};

template <typename Function>
Function Resolve(DynamicLibrary& library, const char* name) {
  return library.ResolveAs<Function>(name);
}

const FunctionCall kFunctionCalls[] = {
    {"FT_ListDevices", false, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE) {
       FT_DWORD count = 0;
       return Resolve<PFT_ListDevices>(l, "FT_ListDevices")(&count, nullptr, FT_LIST_NUMBER_ONLY);
     }},
    {"FT_Open", false, FT_DEVICE_NOT_OPENED, [](DynamicLibrary& l, FT_HANDLE) {
       FT_HANDLE handle = nullptr;
       return Resolve<PFT_Open>(l, "FT_Open")(0, &handle);
     }},
    {"FT_Close", true, FT_IO_ERROR,
     [](DynamicLibrary& l, FT_HANDLE h) { return Resolve<PFT_Close>(l, "FT_Close")(h); }},
    {"FT_GetDeviceInfo", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       FT_DEVICE type = 0;
       FT_DWORD id = 0;
       char serial[kFtSerialFieldSize];
       char description[kFtDescriptionFieldSize];
       return Resolve<PFT_GetDeviceInfo>(l, "FT_GetDeviceInfo")(h, &type, &id, serial,
                                                                 description, nullptr);
     }},
    {"FT_ResetDevice", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       return Resolve<PFT_ResetDevice>(l, "FT_ResetDevice")(h);
     }},
    {"FT_SetTimeouts", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       return Resolve<PFT_SetTimeouts>(l, "FT_SetTimeouts")(h, 0, 0);
     }},
    {"FT_SetUSBParameters", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       return Resolve<PFT_SetUSBParameters>(l, "FT_SetUSBParameters")(h, 64, 64);
     }},
    {"FT_GetLatencyTimer", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       FT_UCHAR latency = 0;
       return Resolve<PFT_GetLatencyTimer>(l, "FT_GetLatencyTimer")(h, &latency);
     }},
    {"FT_SetLatencyTimer", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       return Resolve<PFT_SetLatencyTimer>(l, "FT_SetLatencyTimer")(h, 2);
     }},
    {"FT_Purge", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       return Resolve<PFT_Purge>(l, "FT_Purge")(h, FT_PURGE_RX | FT_PURGE_TX);
     }},
    {"FT_Write", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       std::uint8_t status = 0xFE;
       FT_DWORD written = 0;
       return Resolve<PFT_Write>(l, "FT_Write")(h, &status, 1, &written);
     }},
    {"FT_GetQueueStatus", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       FT_DWORD queued = 0;
       return Resolve<PFT_GetQueueStatus>(l, "FT_GetQueueStatus")(h, &queued);
     }},
    {"FT_Read", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       std::uint8_t byte = 0;
       FT_DWORD got = 0;
       return Resolve<PFT_Read>(l, "FT_Read")(h, &byte, 0, &got);
     }},
    {"FT_ReadEE", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       FT_WORD word = 0;
       return Resolve<PFT_ReadEE>(l, "FT_ReadEE")(h, 0, &word);
     }},
    {"FT_WriteEE", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       return Resolve<PFT_WriteEE>(l, "FT_WriteEE")(h, 0, 0x1234);
     }},
    {"FT_EraseEE", true, FT_IO_ERROR,
     [](DynamicLibrary& l, FT_HANDLE h) { return Resolve<PFT_EraseEE>(l, "FT_EraseEE")(h); }},
    {"FT_EE_Read", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       IdentityRecord record;
       return Resolve<PFT_EE_Read>(l, "FT_EE_Read")(h, &record.data);
     }},
    {"FT_EE_Program", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       IdentityRecord record;
       return Resolve<PFT_EE_Program>(l, "FT_EE_Program")(h, &record.data);
     }},
    {"FT_EE_ProgramEx", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       IdentityRecord record;
       return Resolve<PFT_EE_ProgramEx>(l, "FT_EE_ProgramEx")(
           h, &record.data, record.manufacturer, record.manufacturerId, record.description,
           record.serial);
     }},
    {"FT_EE_UASize", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       FT_DWORD size = 0;
       return Resolve<PFT_EE_UASize>(l, "FT_EE_UASize")(h, &size);
     }},
    {"FT_EE_UAWrite", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       FT_UCHAR bytes[4] = {1, 2, 3, 4};
       return Resolve<PFT_EE_UAWrite>(l, "FT_EE_UAWrite")(h, bytes, 4);
     }},
    {"FT_EE_UARead", true, FT_IO_ERROR, [](DynamicLibrary& l, FT_HANDLE h) {
       FT_UCHAR bytes[4] = {};
       FT_DWORD got = 0;
       return Resolve<PFT_EE_UARead>(l, "FT_EE_UARead")(h, bytes, 4, &got);
     }},
};

// Every function a fail= may name answers its failure on that device, and only then: the same
// call on a healthy device answers FT_OK.
TEST_F(SimD2xxConfigTest, EveryFunctionAFaultNamesAnswersWithItsFailure) {
  const sim::SimD2xxControl sim(kD2xxLibraryFileName);
  DynamicLibrary library;
  ASSERT_TRUE(sim.IsLoaded() && library.Load(kD2xxLibraryFileName));
  const auto open = library.ResolveAs<PFT_Open>("FT_Open");
  for (const char* name : kD2xxFunctionNames) {
    SCOPED_TRACE(name);
    const auto found =
        std::find_if(std::begin(kFunctionCalls), std::end(kFunctionCalls),
                     [name](const FunctionCall& c) { return std::string_view(c.name) == name; });
    ASSERT_NE(found, std::end(kFunctionCalls)) << "no call in the table";
    for (const bool failing : {false, true}) {
      const std::string text = failing ? "device fail=" + std::string(name) + "\n" : "device\n";
      ASSERT_EQ(sim.Configure(text.c_str()), 0) << sim.LastError();
      FT_HANDLE handle = nullptr;
      if (found->onOpenDevice) {
        ASSERT_EQ(open(0, &handle), FT_OK);
      }
      EXPECT_EQ(found->call(library, handle), failing ? found->whenFailing : FT_OK)
          << (failing ? "with the fault" : "without it");
    }
  }
  sim.Configure(nullptr);
}

// FT_ListDevices names no device: a fault injected on it through any device fails the listing,
// while the devices themselves can still be opened.
TEST_F(SimD2xxConfigTest, AFailingListDevicesFailsEveryListing) {
  const sim::SimD2xxControl sim(kD2xxLibraryFileName);
  DynamicLibrary library;
  ASSERT_TRUE(sim.IsLoaded() && library.Load(kD2xxLibraryFileName));
  const auto list = library.ResolveAs<PFT_ListDevices>("FT_ListDevices");
  const auto open = library.ResolveAs<PFT_Open>("FT_Open");
  const auto close = library.ResolveAs<PFT_Close>("FT_Close");
  ASSERT_EQ(sim.Configure("device\ndevice fail=FT_ListDevices\n"), 0) << sim.LastError();

  FT_DWORD count = 0;
  EXPECT_EQ(list(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_IO_ERROR);
  char serial[kFtSerialFieldSize] = {};
  EXPECT_EQ(list(reinterpret_cast<void*>(std::uintptr_t{0}), serial,
                 FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
            FT_IO_ERROR);
  FT_HANDLE handle = nullptr;
  EXPECT_EQ(open(1, &handle), FT_OK);
  EXPECT_EQ(close(handle), FT_OK);

  ASSERT_EQ(sim.Configure("device\ndevice\n"), 0);
  EXPECT_EQ(list(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 2u);
  sim.Configure(nullptr);
}

// Configuring at run time goes through the same parser: refused, said on standard error and
// kept as the last error, with the devices left as they were.
TEST_F(SimD2xxConfigTest, RunTimeConfigurationIsRefusedWithItsLine) {
  const sim::SimD2xxControl sim(kD2xxLibraryFileName);
  ASSERT_TRUE(sim.IsLoaded());
  ASSERT_EQ(sim.Configure("device\ndevice\n"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sim.Configure("device\ndevice fail=FT_Nonexistent\n"), -1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(sim.LastError(), "line 2: fail: 'FT_Nonexistent' is not a function of this library");
  EXPECT_NE(said.find(sim.LastError()), std::string::npos) << said;
  EXPECT_EQ(sim.DeviceCount(), 2);
  sim.Configure(nullptr);
}

}  // namespace

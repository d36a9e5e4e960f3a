// The real D2XX library's own functions against the FTDI personality: identity and EEPROM
// functions on the emulated 64-word EEPROM, a transient read fault and a read that waits through
// one, and listing and opening beside an FTDI device that is not the box and beside the box on its
// bulk interface.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/config.h"
#include "platform/d2xx_api.h"
#include "platform/deadline.h"
#include "platform/dynamic_library.h"
#include "platform/wait.h"
#include "tests/usb_emulated/guest_processes.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"

using namespace brenvale;

namespace {

using brenvale::test::ProgramFolder;
using brenvale::test::UsbBoxProcess;
using brenvale::test::kFirstController;
using brenvale::test::kSecondController;

constexpr std::size_t kEepromWords = 64;
constexpr FT_UCHAR kDriverLatencyMs = 2;
constexpr std::uint32_t kFaultLimitMs = 5000;

// Everything written to standard error between construction and Text().
class StderrCapture {
 public:
  StderrCapture() : m_saved(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int file = open(m_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    Restore();
    std::ifstream file(m_path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
  }
  const char* m_path = "/tmp/d2xx-stderr.txt";
  int m_saved;
};

class GuestD2xxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = ProgramFolder() + "/" + kD2xxLibraryFileNameForTests;
    ASSERT_TRUE(m_library.Load(path.c_str())) << m_library.LastError();
  }
  void TearDown() override {
    if (m_handle != nullptr) Call<PFT_Close>("FT_Close", m_handle);
  }

  template <typename Function, typename... Args>
  FT_STATUS Call(const char* name, Args... args) {
    const auto function = m_library.ResolveAs<Function>(name);
    if (function == nullptr) return FT_OTHER_ERROR;
    return function(args...);
  }

  void OpenFirst() { ASSERT_EQ(Call<PFT_Open>("FT_Open", 0, &m_handle), FT_OK); }

  FT_STATUS QueueStatus() {
    FT_DWORD queued = 0;
    return Call<PFT_GetQueueStatus>("FT_GetQueueStatus", m_handle, &queued);
  }

  static constexpr char kD2xxLibraryFileNameForTests[] = "libks_cvsh_2XX.so";
  DynamicLibrary m_library;
  FT_HANDLE m_handle = nullptr;
};

// Beside it a box on its bulk interface, which carries FTDI's vendor ID and the same texts but
// belongs to the bulk-USB library: it is not listed.
TEST_F(GuestD2xxTest, ListingAndDeviceInfoDescribeTheBox) {
  UsbBoxProcess box("identity", kFirstController, {"--serial", "KS4711"});
  UsbBoxProcess bulk("identitybulk", kSecondController, {"--personality", "bulk"});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  ASSERT_TRUE(bulk.Enabled()) << bulk.Output();
  FT_DWORD count = 0;
  ASSERT_EQ(Call<PFT_ListDevices>("FT_ListDevices", &count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1u);
  char text[kFtDescriptionFieldSize] = {};
  ASSERT_EQ(Call<PFT_ListDevices>("FT_ListDevices", nullptr, text,
                                  FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
            FT_OK);
  EXPECT_STREQ(text, "KS4711");
  ASSERT_EQ(Call<PFT_ListDevices>("FT_ListDevices", nullptr, text,
                                  FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
            FT_OK);
  EXPECT_STREQ(text, "Corvintaler SH");

  OpenFirst();
  FT_DEVICE type = 0;
  FT_DWORD id = 0;
  char serial[kFtSerialFieldSize] = {};
  char description[kFtDescriptionFieldSize] = {};
  ASSERT_EQ(Call<PFT_GetDeviceInfo>("FT_GetDeviceInfo", m_handle, &type, &id, serial, description,
                                    nullptr),
            FT_OK);
  EXPECT_EQ(type, FT_DEVICE_232R);
  EXPECT_EQ(id, brenvale::config::kBoxUsbId);
  EXPECT_STREQ(serial, "KS4711");
  EXPECT_STREQ(description, "Corvintaler SH");
}

TEST_F(GuestD2xxTest, IdentityIsProgrammedQuietlyAndKeepsTheLatencyTimer) {
  UsbBoxProcess box("program", kFirstController, {});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  OpenFirst();
  ASSERT_EQ(Call<PFT_SetLatencyTimer>("FT_SetLatencyTimer", m_handle, kDriverLatencyMs), FT_OK);

  char manufacturer[kFtManufacturerFieldSize] = "KESTRAN";
  char manufacturerId[kFtManufacturerIdFieldSize] = "";
  char description[kFtDescriptionFieldSize] = "Corvintaler SH";
  char serial[kFtSerialFieldSize] = "KS0042";
  FT_PROGRAM_DATA data{};
  data.Signature2 = 0xFFFFFFFF;
  data.VendorId = brenvale::config::kBoxVendorId;
  data.ProductId = brenvale::config::kBoxProductId;
  data.MaxPower = 100;
  data.SerNumEnable = 1;
  data.USBVersionEnable = 1;
  data.USBVersion = 0x0200;

  StderrCapture stderrText;
  FT_PROGRAM_DATA blank{};
  char readManufacturer[kFtManufacturerFieldSize] = {};
  char readManufacturerId[kFtManufacturerIdFieldSize] = {};
  char readDescription[kFtDescriptionFieldSize] = {};
  char readSerial[kFtSerialFieldSize] = {};
  blank.Manufacturer = readManufacturer;
  blank.ManufacturerId = readManufacturerId;
  blank.Description = readDescription;
  blank.SerialNumber = readSerial;
  EXPECT_EQ(Call<PFT_EE_Read>("FT_EE_Read", m_handle, &blank), FT_EEPROM_NOT_PROGRAMMED)
      << "the emulated EEPROM starts blank";
  ASSERT_EQ(Call<PFT_EE_ProgramEx>("FT_EE_ProgramEx", m_handle, &data, manufacturer,
                                   manufacturerId, description, serial),
            FT_OK);
  FT_PROGRAM_DATA read = blank;
  ASSERT_EQ(Call<PFT_EE_Read>("FT_EE_Read", m_handle, &read), FT_OK);
  EXPECT_EQ(stderrText.Text(), "") << "nothing may reach the user's terminal";

  EXPECT_EQ(read.VendorId, brenvale::config::kBoxVendorId);
  EXPECT_EQ(read.ProductId, brenvale::config::kBoxProductId);
  EXPECT_STREQ(read.Manufacturer, "KESTRAN");
  EXPECT_STREQ(read.Description, "Corvintaler SH");
  EXPECT_STREQ(read.SerialNumber, "KS0042");
  FT_UCHAR latency = 0;
  ASSERT_EQ(Call<PFT_GetLatencyTimer>("FT_GetLatencyTimer", m_handle, &latency), FT_OK);
  EXPECT_EQ(latency, kDriverLatencyMs);
}

TEST_F(GuestD2xxTest, WordWritesReachEveryAddressAndEraseBlanksTheEeprom) {
  UsbBoxProcess box("words", kFirstController, {});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  OpenFirst();
  for (FT_DWORD address : {0x00u, 0x01u, 0x3Fu}) {
    const auto value = static_cast<FT_WORD>(0xA500 + address);
    ASSERT_EQ(Call<PFT_WriteEE>("FT_WriteEE", m_handle, address, value), FT_OK) << address;
    FT_WORD back = 0;
    ASSERT_EQ(Call<PFT_ReadEE>("FT_ReadEE", m_handle, address, &back), FT_OK);
    EXPECT_EQ(back, value) << address;
  }
  ASSERT_EQ(Call<PFT_EraseEE>("FT_EraseEE", m_handle), FT_OK);
  for (FT_DWORD address = 0; address < kEepromWords; ++address) {
    FT_WORD word = 0;
    ASSERT_EQ(Call<PFT_ReadEE>("FT_ReadEE", m_handle, address, &word), FT_OK);
    ASSERT_EQ(word, 0xFFFF) << "word " << address << " survived the erase";
  }
}

TEST_F(GuestD2xxTest, ATransientReadFaultDoesNotPoisonTheDevice) {
  UsbBoxProcess box("transient", kFirstController, {});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  OpenFirst();
  ASSERT_EQ(Call<PFT_SetLatencyTimer>("FT_SetLatencyTimer", m_handle, kDriverLatencyMs), FT_OK);
  ASSERT_EQ(Call<PFT_SetTimeouts>("FT_SetTimeouts", m_handle, 2000u, 1000u), FT_OK);
  ASSERT_EQ(QueueStatus(), FT_OK);

  box.MissPackets();
  ASSERT_TRUE(WaitUntil(Deadline(kFaultLimitMs), [&] { return QueueStatus() == FT_IO_ERROR; },
                        SleepPause{10}))
      << "the missed packets never showed as a read fault";
  ASSERT_TRUE(WaitUntil(Deadline(kFaultLimitMs), [&] { return QueueStatus() == FT_OK; },
                        SleepPause{10}))
      << "the device stayed failed after the fault had passed";

  std::uint8_t query = 0xC0;  // the box answers with its version word
  FT_DWORD written = 0;
  ASSERT_EQ(Call<PFT_Write>("FT_Write", m_handle, static_cast<void*>(&query), 1u, &written), FT_OK);
  std::uint8_t reply[4] = {};
  FT_DWORD got = 0;
  ASSERT_EQ(Call<PFT_Read>("FT_Read", m_handle, static_cast<void*>(reply), 4u, &got), FT_OK);
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(reply[0], 0x4C);
  EXPECT_EQ(reply[1], 0x4B);
}

// A read that waits while the box's packets are missed keeps waiting for its bytes: the fault
// passes, and the answer the box held back meanwhile arrives. (A read that gave up at the fault
// would come back empty at once, and a caller waiting in it would spin.)
TEST_F(GuestD2xxTest, AReadWaitsThroughATransientFault) {
  // The box answers 600 ms after the query: inside the second of missed packets that follows.
  UsbBoxProcess box("waitthrough", kFirstController, {"--latency", "600"});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  OpenFirst();
  ASSERT_EQ(Call<PFT_SetLatencyTimer>("FT_SetLatencyTimer", m_handle, kDriverLatencyMs), FT_OK);
  ASSERT_EQ(Call<PFT_SetTimeouts>("FT_SetTimeouts", m_handle, kFaultLimitMs, 1000u), FT_OK);

  std::uint8_t query = 0xC0;  // the box answers with its version word
  FT_DWORD written = 0;
  ASSERT_EQ(Call<PFT_Write>("FT_Write", m_handle, static_cast<void*>(&query), 1u, &written), FT_OK);
  box.MissPackets();
  ASSERT_TRUE(WaitUntil(Deadline(kFaultLimitMs), [&] { return QueueStatus() == FT_IO_ERROR; },
                        SleepPause{10}))
      << "the missed packets never showed as a read fault";

  std::uint8_t reply[4] = {};
  FT_DWORD got = 0;
  EXPECT_EQ(Call<PFT_Read>("FT_Read", m_handle, static_cast<void*>(reply), 4u, &got), FT_OK);
  ASSERT_EQ(got, 4u) << "the read gave up at the fault";
  EXPECT_EQ(reply[0], 0x4C);
  EXPECT_EQ(reply[1], 0x4B);
}

bool TraceHas(const std::string& trace, const std::string& request) {
  return trace.find(request) != std::string::npos;
}

TEST_F(GuestD2xxTest, FindingTheBoxNeitherResetsNorRebaudsAnotherFtdiDevice) {
  UsbBoxProcess box("thebox", kFirstController, {"--trace", "/tmp/thebox.trace"});
  UsbBoxProcess other("other", kSecondController,
                      {"--usb-id", "0403:6001", "--product", "FT232R USB UART", "--trace",
                       "/tmp/other.trace"});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  ASSERT_TRUE(other.Enabled()) << other.Output();

  FT_DWORD count = 0;
  ASSERT_EQ(Call<PFT_ListDevices>("FT_ListDevices", &count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 2u);
  SelectD2xx();
  EXPECT_NO_THROW(DrvOpen());
  EXPECT_TRUE(DrvIsOpen());
  DrvClose();
  UseAutoDetect();

  auto traceOf = [](const char* path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  const std::string reset = "request 0x00 value 0x0000";
  const std::string baud = "request 0x03 ";
  EXPECT_TRUE(TraceHas(traceOf("/tmp/thebox.trace"), reset)) << "the box itself is set up";
  const std::string otherTrace = traceOf("/tmp/other.trace");
  EXPECT_FALSE(TraceHas(otherTrace, reset)) << otherTrace;
  EXPECT_FALSE(TraceHas(otherTrace, baud)) << otherTrace;
}

}  // namespace

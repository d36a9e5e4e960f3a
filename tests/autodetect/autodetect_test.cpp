// Auto-detection over the three real drivers and their simulated back ends: the simulated
// bulk-USB library (linked in), the simulated D2XX library (loaded by its file name) and a
// listener on 127.0.0.1 for the TCP driver. The TCP endpoint is set to loopback before every
// open, so no detection here can reach the shipped default address.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "image/chunk_list.h"
#include "platform/error.h"
#include "sim/d2xx/sim_d2xx_control.h"
#include "sim/winusb/winusb_sim_control.h"
#include "tests/support/same_table.h"
#include "tests/support/update_run.h"
#include "tests/tcp/loopback.h"
#include "transport/d2xx_driver.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"
#include "transport/tcp_driver.h"

using namespace brenvale;

namespace simusb = brenvale::sim::winusb;
using brenvale::test::kLoopback;
using brenvale::test::LoopbackListener;
using brenvale::test::SameTable;

namespace {

constexpr char kD2xxOtherDeviceOnly[] = "device id=0x04036001 serial=A1";

// The other nine entries of a table, with DrvOpen taken from elsewhere.
DriverTable WithOpen(DriverTable table, void (*open)()) {
  table.DrvOpen = open;
  return table;
}

enum class Back { Present, Absent };

class AutoDetectTest : public ::testing::Test {
 protected:
  AutoDetectTest() : m_d2xx(kD2xxLibraryFileName) {}

  void SetUp() override {
    ASSERT_TRUE(m_d2xx.IsLoaded()) << "the simulated D2XX library was not found";
    UseAutoDetect();
  }

  void TearDown() override {
    RunTransportExitSteps();
    UseAutoDetect();
    simusb::Configure("");
    m_d2xx.Configure(nullptr);
  }

  // Which back ends answer: the WinUSB box, the D2XX box, the TCP listener.
  void Arrange(Back winUsb, Back d2xx, Back tcp) {
    ASSERT_TRUE(simusb::Configure(winUsb == Back::Present ? "devices=1" : "devices=0"));
    simusb::ClearCalls();
    // Absent on D2XX: an FTDI device is attached, but not the box (eBoxNotFound).
    ASSERT_EQ(m_d2xx.Configure(d2xx == Back::Present ? "device" : kD2xxOtherDeviceOnly), 0)
        << m_d2xx.LastError();
    m_d2xx.ClearCalls();
    // Absent on TCP: a bound port that does not listen refuses the connection.
    m_listener.emplace(4, tcp == Back::Present);
    SetTcpEndpoint(MakeTcpEndpoint(kLoopback, m_listener->Port()));
  }

  // Opens through the table; the CError it throws, if any.
  static std::optional<CError> Open() {
    const TcpEndpoint* endpoint = GetTcpEndpoint();
    EXPECT_EQ(endpoint->address, MakeTcpEndpoint(kLoopback, 0).address) << "not loopback";
    if (endpoint->address != MakeTcpEndpoint(kLoopback, 0).address) return CError(eNetConnect);
    try {
      DrvOpen();
    } catch (const CError& error) {
      return error;
    }
    return std::nullopt;
  }

  brenvale::sim::SimD2xxControl m_d2xx;
  std::optional<LoopbackListener> m_listener;
};

TEST_F(AutoDetectTest, FirstDriverOpensAndTheTableIsItsFromThenOn) {
  Arrange(Back::Present, Back::Present, Back::Present);
  ASSERT_FALSE(Open().has_value());
  EXPECT_TRUE(SameTable(g_driverTable, kWinUsbDriver));
  EXPECT_TRUE(DrvIsOpen());
  EXPECT_EQ(m_d2xx.CallCount(), 0u) << "the D2XX driver was not tried";

  simusb::ClearCalls();
  ASSERT_FALSE(Open().has_value());
  EXPECT_TRUE(simusb::Calls().empty()) << "the second open returns at once";
}

TEST_F(AutoDetectTest, FirstFailsWithDriverOpenAndTheSecondOpens) {
  Arrange(Back::Absent, Back::Present, Back::Present);
  ASSERT_FALSE(Open().has_value());
  EXPECT_TRUE(SameTable(g_driverTable, kD2xxDriver));
  EXPECT_TRUE(DrvIsOpen());
  EXPECT_TRUE(m_d2xx.IsOpen(0));
}

TEST_F(AutoDetectTest, AllThreeFailAndTheNextOpenDetectsAgain) {
  Arrange(Back::Absent, Back::Absent, Back::Absent);
  const std::optional<CError> error = Open();
  ASSERT_TRUE(error.has_value());
  // The last driver's error, with its cause: the loopback port refused the connection.
  EXPECT_EQ(error->GetCode(), eNetConnect);
  EXPECT_EQ(error->GetCause(), ECause::eErrno);
  EXPECT_EQ(error->GetDetail(), static_cast<std::uint32_t>(ECONNREFUSED));
  EXPECT_TRUE(SameTable(g_driverTable, WithOpen(kTcpDriver, &DrvAutoOpen)));
  EXPECT_FALSE(DrvIsOpen());

  // The next open starts again from the first driver, which now finds its box.
  ASSERT_TRUE(simusb::Configure("devices=1"));
  ASSERT_FALSE(Open().has_value());
  EXPECT_TRUE(SameTable(g_driverTable, kWinUsbDriver));
}

struct OrderCase {
  const char* name;
  void (*setOrder)();
  const DriverTable* firstDriver;  // opens when every back end answers
  EError lastError;                // the third driver's code when none answers
};

class DetectOrderTest : public AutoDetectTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DetectOrderTest, FirstDriverOfTheOrderOpensAndTheThirdFailsLast) {
  GetParam().setOrder();
  Arrange(Back::Present, Back::Present, Back::Present);
  ASSERT_FALSE(Open().has_value());
  EXPECT_TRUE(SameTable(g_driverTable, *GetParam().firstDriver));
  DrvClose();

  GetParam().setOrder();
  g_driverTable.DrvOpen = &DrvAutoOpen;
  Arrange(Back::Absent, Back::Absent, Back::Absent);
  const std::optional<CError> error = Open();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetCode(), GetParam().lastError);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DetectOrderTest,
    ::testing::Values(OrderCase{"UseAutoDetect", &UseAutoDetect, &kWinUsbDriver, eNetConnect},
                      OrderCase{"WinUsbFirst", &SetDetectOrderWinUsbFirst, &kWinUsbDriver,
                                eNetConnect},
                      OrderCase{"D2xxFirst", &SetDetectOrderD2xxFirst, &kD2xxDriver, eNetConnect},
                      OrderCase{"TcpFirst", &SetDetectOrderTcpFirst, &kTcpDriver, eBoxNotFound}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return param.param.name; });

TEST_F(AutoDetectTest, SettingTheOrderLeavesTheOtherEntriesAndUseAutoDetectRestoresAll) {
  SelectTcp();
  SetDetectOrderTcpFirst();
  EXPECT_TRUE(SameTable(g_driverTable, kTcpDriver));
  UseAutoDetect();
  EXPECT_EQ(g_driverTable.DrvOpen, &DrvAutoOpen);
  Arrange(Back::Present, Back::Present, Back::Present);
  ASSERT_FALSE(Open().has_value());
  EXPECT_TRUE(SameTable(g_driverTable, kWinUsbDriver));
}

// A whole update whose link open detects the driver: the WinUSB box is absent, so the D2XX box
// is the one written.
TEST_F(AutoDetectTest, WholeUpdateRunsOverTheDetectedDriver) {
  Arrange(Back::Absent, Back::Present, Back::Present);
  CProgramChunk image;
  ASSERT_TRUE(brenvale::test::LoadBuiltInImage(image));
  const brenvale::test::UpdateOutcome outcome = brenvale::test::ProgramBox(image);
  ASSERT_FALSE(outcome.error) << "CError " << *outcome.error;
  ASSERT_FALSE(outcome.step) << "step " << *outcome.step;
  EXPECT_TRUE(SameTable(g_driverTable, kD2xxDriver));
  EXPECT_EQ(m_d2xx.Model(0)->FirmwareVersion(), 0x2001);
  EXPECT_TRUE(m_d2xx.Model(0)->FlashFaults().empty());
}

}  // namespace

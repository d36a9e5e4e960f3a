#include "transport/driver_table.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/error.h"
#include "tests/support/same_table.h"
#include "transport/drivers.h"

using namespace brenvale;

namespace {

using brenvale::test::SameTable;

// Taken during static initialisation, before any test changes the table.
const DriverTable kAtStart = g_driverTable;
const std::array<Selector, 3> kOrderAtStart = g_autoDetector.order;

std::array<Selector, 3> Order() { return g_autoDetector.order; }

// ---- Three fake drivers that tests install through fake selectors ------------------------------

enum class Outcome { Opens, ThrowsCError, ThrowsOther, ThrowsInt };
struct FakeDriverState {
  Outcome outcome = Outcome::Opens;
  CError error{eBoxNotFound};
  bool open = false;
  int opens = 0;
  int closes = 0;
  int selected = 0;
};
std::array<FakeDriverState, 3> g_fakes;

template <int I>
void FakeOpen() {
  FakeDriverState& fake = g_fakes[I];
  ++fake.opens;
  if (fake.open) return;
  switch (fake.outcome) {
    case Outcome::Opens: fake.open = true; return;
    case Outcome::ThrowsCError: throw fake.error;
    case Outcome::ThrowsOther: throw std::runtime_error("not a CError");
    case Outcome::ThrowsInt: throw 5;
  }
}
template <int I>
void FakeClose() {
  ++g_fakes[I].closes;
  g_fakes[I].open = false;
}
template <int I>
bool FakeIsOpen() { return g_fakes[I].open; }
template <int I>
std::uint32_t FakeWrite(const std::uint8_t*, std::uint32_t length) { return length; }

template <int I>
constexpr DriverTable kFake = {.DrvOpen = &FakeOpen<I>,
                               .DrvClose = &FakeClose<I>,
                               .DrvIsOpen = &FakeIsOpen<I>,
                               .DrvGetSerial = nullptr,
                               .DrvWrite = &FakeWrite<I>,
                               .DrvReadAvailable = nullptr,
                               .DrvRead = nullptr,
                               .DrvReadTimeout = nullptr,
                               .DrvPurge = nullptr,
                               .DrvProgramIdentity = nullptr};
template <int I>
void FakeSelect() {
  ++g_fakes[I].selected;
  g_driverTable = kFake<I>;
}

class DriverTableTest : public ::testing::Test {
 protected:
  DriverTableTest() : m_saved(g_driverTable), m_savedOrder(Order()) {
    g_fakes = {};
    g_autoDetector.order = {&FakeSelect<0>, &FakeSelect<1>, &FakeSelect<2>};
    g_driverTable = kAtStart;
  }
  ~DriverTableTest() override {
    g_driverTable = m_saved;
    g_autoDetector.order = m_savedOrder;
  }

 private:
  DriverTable m_saved;
  std::array<Selector, 3> m_savedOrder;
};

// ---- Start state and detection set-up -----------------------------------------------------------

TEST(DriverTableStartTest, AutoOpenAndANoDeviceDriverUntilASelectorRuns) {
  EXPECT_EQ(kAtStart.DrvOpen, &DrvAutoOpen);
  EXPECT_EQ(kOrderAtStart, (std::array<Selector, 3>{&SelectWinUsb, &SelectD2xx, &SelectTcp}));
  // The entries that must not be called still behave as a driver without a device.
  kAtStart.DrvClose();
  EXPECT_FALSE(kAtStart.DrvIsOpen());
  std::uint8_t byte = 0x42;
  EXPECT_EQ(kAtStart.DrvWrite(&byte, 1), 0u);
  EXPECT_EQ(kAtStart.DrvReadAvailable(&byte, 1), 0u);
  kAtStart.DrvPurge();
  EXPECT_THROW(kAtStart.DrvReadTimeout(&byte, 1, 10), CError);
  EXPECT_THROW(kAtStart.DrvRead(&byte, 1, 10), CError);
  EXPECT_THROW(kAtStart.DrvGetSerial(), CError);
  EXPECT_THROW(kAtStart.DrvProgramIdentity("X"), CError);
}

TEST_F(DriverTableTest, UseAutoDetectRestoresTheStartEntriesAndOrder) {
  SelectTcp();
  SetDetectOrderTcpFirst();
  UseAutoDetect();
  EXPECT_EQ(g_driverTable.DrvOpen, &DrvAutoOpen);
  EXPECT_EQ(g_driverTable.DrvClose, kAtStart.DrvClose);
  EXPECT_EQ(g_driverTable.DrvWrite, kTcpDriver.DrvWrite);  // the others are left alone
  EXPECT_EQ(Order(), kOrderAtStart);
}

struct OrderCase {
  void (*set)();
  std::array<Selector, 3> order;
};

TEST_F(DriverTableTest, DetectOrdersLeaveTheTableAlone) {
  const OrderCase cases[] = {
      {&SetDetectOrderD2xxFirst, {&SelectD2xx, &SelectWinUsb, &SelectTcp}},
      {&SetDetectOrderWinUsbFirst, {&SelectWinUsb, &SelectD2xx, &SelectTcp}},
      {&SetDetectOrderTcpFirst, {&SelectTcp, &SelectWinUsb, &SelectD2xx}},
  };
  g_driverTable = kFake<1>;
  for (const OrderCase& c : cases) {
    c.set();
    EXPECT_EQ(Order(), c.order);
    EXPECT_TRUE(SameTable(g_driverTable, kFake<1>));
  }
}

// ---- Selectors ---------------------------------------------------------------------------------

struct SelectorCase {
  void (*select)();
  const DriverTable* driver;
};

TEST_F(DriverTableTest, SelectorsCopyTheirDriverAndRepeatingChangesNothing) {
  const SelectorCase cases[] = {
      {&SelectD2xx, &kD2xxDriver}, {&SelectWinUsb, &kWinUsbDriver}, {&SelectTcp, &kTcpDriver}};
  for (const SelectorCase& c : cases) {
    c.select();
    EXPECT_TRUE(SameTable(g_driverTable, *c.driver));
    c.select();
    EXPECT_TRUE(SameTable(g_driverTable, *c.driver));
  }
}

TEST_F(DriverTableTest, SelectorClosesAnotherDriverThatStillHoldsADevice) {
  FakeSelect<0>();
  DrvOpen();
  SelectTcp();
  EXPECT_EQ(g_fakes[0].closes, 1);
  EXPECT_TRUE(SameTable(g_driverTable, kTcpDriver));

  FakeSelect<1>();  // closed: nothing to close
  SelectTcp();
  EXPECT_EQ(g_fakes[1].closes, 0);
}

// The D2XX and TCP drivers put their one timed read in both read slots; the WinUSB driver's
// DrvRead takes only from the bytes it holds.
TEST(DriverTablesTest, ReadSlotsAreFilledAsEachDriverIntends) {
  EXPECT_EQ(kD2xxDriver.DrvRead, kD2xxDriver.DrvReadTimeout);
  EXPECT_EQ(kTcpDriver.DrvRead, kTcpDriver.DrvReadTimeout);
  EXPECT_NE(kWinUsbDriver.DrvRead, kWinUsbDriver.DrvReadTimeout);
  for (const DriverTable* driver : {&kD2xxDriver, &kWinUsbDriver, &kTcpDriver}) {
    EXPECT_TRUE(driver->DrvOpen && driver->DrvClose && driver->DrvIsOpen && driver->DrvGetSerial &&
                driver->DrvWrite && driver->DrvReadAvailable && driver->DrvRead &&
                driver->DrvReadTimeout && driver->DrvPurge && driver->DrvProgramIdentity);
  }
}

// ---- Auto-detection ----------------------------------------------------------------------------

struct Attempt {
  Outcome outcome;
  CError error;
};
Attempt Opens() { return {Outcome::Opens, CError(eBoxNotFound)}; }
Attempt Fails(EError code, std::uint32_t detail = 0) { return {Outcome::ThrowsCError, CError(code, detail)}; }
Attempt FailsOther() { return {Outcome::ThrowsOther, CError(eBoxNotFound)}; }
Attempt FailsInt() { return {Outcome::ThrowsInt, CError(eBoxNotFound)}; }

struct AutoOpenCase {
  const char* name;
  std::array<Attempt, 3> attempts;
  int opened;                    // index of the driver that opens, -1 for none
  std::optional<EError> error;   // what reaches the caller
  std::uint32_t detail;
};

class AutoOpenTest : public DriverTableTest, public ::testing::WithParamInterface<AutoOpenCase> {};

TEST_P(AutoOpenTest, KeepsTheFirstDriverThatOpensElseRaisesTheLastCError) {
  const AutoOpenCase& c = GetParam();
  for (int i = 0; i < 3; ++i) {
    g_fakes[i].outcome = c.attempts[i].outcome;
    g_fakes[i].error = c.attempts[i].error;
  }
  std::optional<CError> raised;
  try {
    DrvOpen();
  } catch (const CError& error) {
    raised = error;
  }
  const int tried = c.opened >= 0 ? c.opened + 1 : 3;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_fakes[i].selected, i < tried ? 1 : 0) << i;
    EXPECT_EQ(g_fakes[i].closes, 0) << i;  // a failed open is not followed by a close
  }
  if (c.opened >= 0) {
    ASSERT_FALSE(raised.has_value());
    const DriverTable expected[] = {kFake<0>, kFake<1>, kFake<2>};
    EXPECT_TRUE(SameTable(g_driverTable, expected[c.opened]));
    DrvOpen();  // straight to the driver, which is open already
    EXPECT_EQ(g_fakes[c.opened].opens, 2);
    EXPECT_EQ(g_fakes[0].selected, 1);
    return;
  }
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->GetCode(), *c.error);
  EXPECT_EQ(raised->GetDetail(), c.detail);
  // DrvOpen detects again; the other entries are the third driver's.
  EXPECT_EQ(g_driverTable.DrvOpen, &DrvAutoOpen);
  EXPECT_EQ(g_driverTable.DrvWrite, kFake<2>.DrvWrite);
  EXPECT_EQ(g_driverTable.DrvClose, kFake<2>.DrvClose);
  EXPECT_THROW(DrvOpen(), CError);
  EXPECT_EQ(g_fakes[0].selected, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoOpenTest,
    ::testing::Values(
        AutoOpenCase{"FirstOpens", {Opens(), Opens(), Opens()}, 0, std::nullopt, 0},
        AutoOpenCase{"SecondOpensAfterDriverOpen", {Fails(eDriverOpen), Opens(), Opens()}, 1,
                     std::nullopt, 0},
        AutoOpenCase{"ThirdOpensAfterNonCErrors", {FailsOther(), FailsInt(), Opens()}, 2,
                     std::nullopt, 0},
        AutoOpenCase{"AllFailLastCodeWins",
                     {Fails(eDriverOpen), Fails(eBoxNotFound), Fails(eNetConnect)}, -1, eNetConnect, 0},
        AutoOpenCase{"FirstCErrorKeptWithItsDetail",
                     {Fails(eDriverSetup, 7), FailsOther(), FailsInt()}, -1, eDriverSetup, 7},
        AutoOpenCase{"LaterCErrorReplacesEarlier",
                     {Fails(eDriverOpen, 1), Fails(eBoxNotUnique, 3), FailsOther()}, -1, eBoxNotUnique, 3},
        AutoOpenCase{"NoCErrorAtAll", {FailsOther(), FailsInt(), FailsOther()}, -1, eBoxNotFound, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Exit --------------------------------------------------------------------------------------

TEST_F(DriverTableTest, ExitStepsCloseWhateverDriverTheTableHolds) {
  FakeSelect<2>();
  DrvOpen();
  RunTransportExitSteps();
  EXPECT_EQ(g_fakes[2].closes, 1);
  EXPECT_FALSE(g_fakes[2].open);

  g_driverTable = kAtStart;  // no update ran: the do-nothing close
  RunTransportExitSteps();
}

}  // namespace

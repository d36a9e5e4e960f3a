// The table of transports: every row is named, selected, listed and chosen through, consistently;
// what reads the table (the selectors, the detection order, the titles) agrees with it.
#include "transport/transport_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/same_table.h"
#include "transport/d2xx_driver.h"
#include "transport/drivers.h"
#include "transport/tcp_driver.h"
#include "transport/winusb_driver.h"

using namespace brenvale;

namespace {

using brenvale::test::SameTable;

// The folder of this test program, where the build puts both USB libraries.
std::string ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

class TransportRowsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RunTransportExitSteps();
    UseAutoDetect();
    for (const TransportRow& row : kTransports) row.chooseBox("");
  }
};

TEST_F(TransportRowsTest, EveryRowSelectsItsDriverAndUnloadsTheOthersLibraries) {
  std::set<std::string> names, options;
  for (const TransportRow& row : kTransports) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FindTransport(row.name), &row);
    EXPECT_EQ(&kTransports[TransportIndex(row)], &row);
    EXPECT_TRUE(names.insert(row.name).second) << "names are unique";
    EXPECT_TRUE(options.insert(row.boxOption).second) << "box options are unique";
    EXPECT_EQ(std::string(row.boxOption).rfind("--", 0), 0u);
    ASSERT_NE(row.listBoxes, nullptr);
    ASSERT_NE(row.chooseBox, nullptr);

    // Both libraries loaded (by their path: a sanitizer's dlopen does not search the run
    // path), then the row selected: only its own may stay.
    LoadD2xxLibrary((ProgramFolder() + "/" + kD2xxLibraryFileName).c_str());
    LoadWinUsbLibrary((ProgramFolder() + "/" + kWinUsbLibraryName).c_str());
    row.select();
    EXPECT_TRUE(SameTable(g_driverTable, *row.driver));
    EXPECT_EQ(SelectedTransport(), &row);
    EXPECT_EQ(IsD2xxLibraryLoaded(), std::string(row.name) == "d2xx");
    EXPECT_EQ(InspectWinUsbDriver().libraryLoaded, std::string(row.name) == "winusb");

    // The detection order: the row first, then the others in the table's order.
    SetDetectOrderFirst(row);
    EXPECT_EQ(g_autoDetector.order[0], row.select);
    std::size_t next = 1;
    for (const TransportRow& other : kTransports) {
      if (&other != &row) {
        EXPECT_EQ(g_autoDetector.order[next++], other.select);
      }
    }
  }
  EXPECT_EQ(FindTransport("serial"), nullptr);
  EXPECT_EQ(TransportTitlesInOrder(), "bulk USB, D2XX and TCP");
}

// Each row's listing writes to no device and names its boxes as its box option takes them.
TEST_F(TransportRowsTest, ListingsNameEachBoxAsItsOptionTakesIt) {
  ListScope scope;
  scope.probe = false;
  scope.hosts = {"127.0.0.1:1"};  // loopback, where nothing listens
  const BoxList list = ListBoxes(scope);
  for (const BoxListEntry& box : list.boxes) {
    const TransportRow* row = FindTransport(box.transport);
    ASSERT_NE(row, nullptr) << box.transport;
    EXPECT_FALSE(box.choice.empty()) << box.transport;
    EXPECT_EQ(row->chooseBox(box.choice), "") << box.choice;
  }
  ASSERT_FALSE(list.problems.empty());
  EXPECT_EQ(list.problems.back().rfind("tcp: 127.0.0.1:1: ", 0), 0u) << list.problems.back();
  EXPECT_NE(FindTransport("tcp")->chooseBox("no.such.host.invalid:99999"), "");
}

}  // namespace

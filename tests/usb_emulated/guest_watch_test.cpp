// The flash station on a real USB stack: boxes plugged in one after another (a gadget bound to
// its controller while brenvale-cli watch runs), one of them refusing the erase. Each good box
// is updated once and stays so while it stays plugged in; the failing one is recorded as failed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/usb_emulated/guest_processes.h"

namespace {

using brenvale::test::ProgramFolder;
using brenvale::test::ProgramRun;
using brenvale::test::RunProgram;
using brenvale::test::Sanitized;
using brenvale::test::UsbBoxProcess;

constexpr std::uint32_t kWatchLimitMs = 50000;
constexpr char kRecords[] = "/tmp/watch-records.jsonl";

std::size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

std::vector<std::string> RecordLines() {
  std::vector<std::string> lines;
  std::ifstream file(kRecords);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(GuestWatchTest, BoxesPluggedInOneAfterAnotherAreEachUpdatedOnce) {
  if (Sanitized()) GTEST_SKIP() << "a sanitized whole update misses the box's answer windows";
  std::remove(kRecords);
  std::vector<std::unique_ptr<UsbBoxProcess>> boxes;
  boxes.push_back(std::make_unique<UsbBoxProcess>("watch1", brenvale::test::kFirstController,
                                                  std::vector<std::string>{"--serial", "KS000031"}));
  ASSERT_TRUE(boxes[0]->Enabled()) << boxes[0]->Output();
  pid_t watchPid = -1;
  std::thread stopper;
  // The next box is plugged in once the station has dealt with the one before; the station is
  // stopped (Ctrl-C) once the third box is done and a listing or two have passed.
  const auto onLine = [&](const std::string& line) {
    if (line == "d2xx KS000031: Completed." && boxes.size() == 1) {
      boxes.push_back(std::make_unique<UsbBoxProcess>(
          "watch2", brenvale::test::kSecondController,
          std::vector<std::string>{"--serial", "KS000032", "--refuse", "B"}));
    } else if (line == "d2xx KS000032: Flash ROM erase error." && boxes.size() == 2) {
      boxes.push_back(std::make_unique<UsbBoxProcess>(
          "watch3", brenvale::test::kThirdController, std::vector<std::string>{"--serial", "KS000033"}));
    } else if (line == "d2xx KS000033: Completed." && !stopper.joinable()) {
      // Two more listings with every box still plugged in (none is taken again), then Ctrl-C.
      stopper = std::thread([&watchPid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        kill(watchPid, SIGINT);
      });
    }
  };
  const ProgramRun run = RunProgram(
      ProgramFolder() + "/brenvale-cli",
      {"watch", "-v", "--transport", "d2xx", "--report", kRecords}, kWatchLimitMs, onLine,
      &watchPid);
  if (stopper.joinable()) stopper.join();
  std::string output;
  for (const std::string& line : run.lines) output += line + "\n";
  EXPECT_EQ(run.status, 1) << "one box failed\n" << output;
  EXPECT_EQ(Count(run.lines, "d2xx KS000031: Completed."), 1u) << output;
  EXPECT_EQ(Count(run.lines, "d2xx KS000032: Flash ROM erase error."), 1u) << output;
  EXPECT_EQ(Count(run.lines, "d2xx KS000033: Completed."), 1u) << output;
  EXPECT_EQ(Count(run.lines, "watch: 2 updated, 1 failed"), 1u) << output;

  const std::vector<std::string> records = RecordLines();
  ASSERT_EQ(records.size(), 3u) << output;
  for (const std::string& record : records) {
    const bool failing = record.find("\"box\": \"KS000032\"") != std::string::npos;
    EXPECT_NE(record.find(failing ? "\"result\": \"failed\"" : "\"result\": \"updated\""),
              std::string::npos)
        << record;
  }
  for (auto& box : boxes) EXPECT_EQ(box->Stop(), 0) << box->Output();
}

}  // namespace

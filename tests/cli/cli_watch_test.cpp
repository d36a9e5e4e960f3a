// brenvale-cli watch, the flash station, and the record of every box it and update --all touch:
// boxes plugged in and out of the simulated D2XX library (its configuration file rewritten
// between listings), a box server that starts late, a failing box, the first and second Ctrl-C,
// and --report's JSON lines read back field by field.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/file_bytes.h"
#include "tests/tcp/box_server_process.h"

using namespace brenvale::test;

namespace {

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("brenvale_watch_" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  // Rewrites the D2XX configuration at once (a listing never sees it half written).
  void Plug(const std::string& boxes) {
    std::ofstream(Path("boxes.tmp")) << boxes;
    std::filesystem::rename(Path("boxes.tmp"), Path("boxes.conf"));
  }
  std::string Box(const std::string& serial, const std::string& extra = "") {
    return "device serial=" + serial + " flash-out=" + Path(serial + ".bin") + " " + extra + "\n";
  }
  std::vector<std::string> Environment() const {
    return {std::string("LD_LIBRARY_PATH=") + BRENVALE_SIM_LIBRARY_DIR,
            "BRENVALE_SIM_D2XX=" + Path("boxes.conf"), "BRENVALE_WINUSB_SIM="};
  }
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::ifstream file(Path("report.jsonl"));
    for (std::string line; std::getline(file, line);) {
      records.push_back(nlohmann::json::parse(line));  // throws on a broken or mixed line
    }
    return records;
  }
  bool HoldsTheNewImage(const std::string& serial) const {
    const std::vector<std::uint8_t> flash = ReadFileBytes(Path(serial + ".bin"));
    return flash.size() >= 0x2008 && flash[0x2004] == 0x4C && flash[0x2005] == 0x4B &&
           flash[0x2006] == 0x20 && flash[0x2007] == 0x01;
  }

  std::filesystem::path m_dir;
};

// Boxes come and go: each is updated once while it stays, again when it comes back; a failing
// box is recorded as failed while the others go on; the first Ctrl-C ends the station once the
// running updates are done.
TEST_F(WatchTest, EachBoxIsUpdatedOnceWhileItStaysAndAFailureDoesNotStopTheOthers) {
  Plug(Box("KS1"));
  CliProcess watch(BRENVALE_CLI_PATH,
                   {"watch", "-v", "--transport", "d2xx", "--report", Path("report.jsonl")},
                   Environment());
  ASSERT_TRUE(watch.WaitForOut("d2xx KS1: Completed.\n"));
  Plug(Box("KS1") + Box("KS2") + Box("KS3", "refuse=B"));
  ASSERT_TRUE(watch.WaitForOut("d2xx KS2: Completed.\n"));
  ASSERT_TRUE(watch.WaitForOut("d2xx KS3: Flash ROM erase error.\n"));
  Plug(Box("KS2") + Box("KS3", "refuse=B"));  // KS1 unplugged...
  ASSERT_TRUE(watch.WaitForErr("box d2xx KS1 went"));
  Plug(Box("KS1") + Box("KS2") + Box("KS3", "refuse=B"));  // ...and back: its second update
  ASSERT_TRUE(watch.WaitForOut("d2xx KS1: Completed.\n", 2))
      << "KS1 came back but was not updated again";
  watch.SignalGroup(SIGINT);
  const CliResult run = watch.Finish();
  EXPECT_EQ(run.status, 1) << "a box failed\n" << run.err;
  EXPECT_TRUE(run.out.ends_with("watch: 3 updated, 1 failed\n")) << run.out;
  EXPECT_NE(run.out.find("no new boxes are taken"), std::string::npos) << run.out;
  EXPECT_TRUE(HoldsTheNewImage("KS1") && HoldsTheNewImage("KS2"));
  EXPECT_FALSE(HoldsTheNewImage("KS3"));

  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  int updated = 0;
  for (const nlohmann::json& record : records) {
    EXPECT_EQ(record["schema"], 1);
    EXPECT_EQ(record["transport"], "d2xx");
    EXPECT_EQ(std::string(record["time"]).size(), 20u) << record["time"];  // 2026-12-16T21:01:58Z
    EXPECT_EQ(record["image"]["format"], "built-in");
    EXPECT_EQ(std::string(record["image"]["sha256"]).size(), 64u);
    EXPECT_EQ(record["bytes"], 58072);
    EXPECT_EQ(record["pages"], 454);
    EXPECT_EQ(record["version_before"], "1.0.0.0");
    if (record["box"] == "KS3") {
      EXPECT_EQ(record["result"], "failed");
      EXPECT_EQ(record["message"], "Flash ROM erase error.");
      EXPECT_EQ(record["cause"], "'B' refused with 0x15 for block 0");
      EXPECT_EQ(record["version_after"], "");
    } else {
      ++updated;
      EXPECT_EQ(record["result"], "updated");
      EXPECT_EQ(record["version_after"], "2.0.0.1");
      EXPECT_EQ(record["message"], "");
    }
  }
  EXPECT_EQ(updated, 3);
}

// A network box that starts answering later is taken when it does; a second Ctrl-C stops its
// running update as the console's second Ctrl-C does (status 4), and the box is not reported
// updated.
TEST_F(WatchTest, ALateNetworkBoxIsTakenAndASecondCtrlCStopsTheRunningUpdate) {
  Plug("");
  // A free loopback port, where the box server that starts later listens.
  std::uint16_t port = 0;
  {
    BoxServerProcess probe({});
    ASSERT_NE(probe.Port(), 0);
    port = probe.Port();
    probe.Stop(SIGTERM);
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  CliProcess watch(BRENVALE_CLI_PATH, {"watch", "-v", "--host", host}, Environment());
  ASSERT_TRUE(watch.WaitForOut("watch: waiting"));
  // 476 replies 5 ms late each: the update lasts seconds, so the signals find it running.
  BoxServerProcess late({"--port", std::to_string(port), "--latency", "5"});
  ASSERT_EQ(late.Port(), port);
  ASSERT_TRUE(watch.WaitForErr("[tcp " + host + "] Writing to Flash."));
  watch.SignalGroup(SIGINT);
  ASSERT_TRUE(watch.WaitForOut("no new boxes are taken"));
  watch.SignalGroup(SIGINT);
  const CliResult run = watch.Finish();
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_EQ(run.out.find("tcp " + host + ": Completed."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("watch: 0 updated, 1 failed"), std::string::npos) << run.out;
}

}  // namespace

// Whole programming runs of the built-in image against the box model in this process, and the
// fault table: each fault ends the run with its exception and the message the user would see.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "firmware/builtin.h"
#include "image/chunk_list.h"
#include "link/box_control.h"
#include "link/flash_programmer.h"
#include "link/link_primitives.h"
#include "link/progress_bar_monitor.h"
#include "link/update_sequence.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "sim/box_model/box_model.h"
#include "sim/box_model/model_driver.h"
#include "tests/link/recording_monitor.h"
#include "tests/link/scripted_transport.h"
#include "tests/support/update_run.h"

using namespace brenvale;

namespace brenvale::test {
namespace {

namespace sim = brenvale::sim;

// How a run ended: nothing, a CError code or a step code, and the text the user would read.
struct Outcome {
  std::optional<EError> error;
  std::optional<EStep> step;
  std::string message;
};

// The progress bar's arithmetic, with the bar's last position and range.
class BarPosition : public ProgressBarMonitor {
 public:
  std::uint32_t position = 0;
  std::uint32_t high = 0;

 protected:
  void SendSetPos(std::uint32_t p) override { position = p; }
  void SendSetRange(std::uint32_t, std::uint32_t h) override { high = h; }
};

class ModelRunTest : public ::testing::Test {
 protected:
  ModelRunTest() : m_saved(g_driverTable) {
    sim::AttachModel(&box);
    g_driverTable = sim::ModelDriverTable();
  }
  ~ModelRunTest() override {
    sim::AttachModel(nullptr);
    g_driverTable = m_saved;
  }
  void SetUp() override { ASSERT_TRUE(brenvale::test::LoadBuiltInImage(image)); }

  // The Update job's sequence of programmer calls.
  Outcome Run(IProgressMonitor* monitor) {
    const brenvale::test::UpdateOutcome ended = brenvale::test::ProgramBox(image, monitor);
    Outcome outcome{ended.error, ended.step, {}};
    if (ended.error) {
      outcome.message = LoadStringById(ErrorCodeToStringId(*ended.error));
    } else if (ended.step) {
      outcome.message = LoadStringById(StepToStringId(*ended.step));
    } else {
      outcome.message = LoadStringById(IDS_COMPLETED);
    }
    return outcome;
  }

  sim::BoxModel box;
  CProgramChunk image;

 private:
  DriverTable m_saved;
};

TEST_F(ModelRunTest, WholeRunLeavesTheFlashEqualToTheImage) {
  const std::vector<std::uint8_t> factory = box.Flash();
  BarPosition bar;
  const Outcome outcome = Run(&bar);
  ASSERT_FALSE(outcome.error || outcome.step) << outcome.message;
  EXPECT_EQ(outcome.message, "Completed.");

  // Bytes of the image as written; every other byte of an erased block reads erased.
  std::vector<std::uint8_t> expected = factory;
  for (int block = 0; block < sim::kBlockCount; ++block) {
    if (block == 1) continue;
    std::fill_n(expected.begin() + sim::BlockStart(block), sim::BlockSize(block), 0xFF);
  }
  for (const ChunkHeader* c = image.GetFirstChunk(); c != nullptr; c = image.GetNextChunk(c)) {
    ASSERT_LE(c->GetAddress() + c->GetLength(), expected.size());
    std::copy_n(c->GetData(), c->GetLength(), expected.begin() + c->GetAddress());
  }
  EXPECT_TRUE(box.Flash() == expected) << "the flash differs from the image";
  EXPECT_TRUE(std::equal(factory.begin() + sim::BlockStart(1),
                         factory.begin() + sim::BlockStart(1) + sim::BlockSize(1),
                         box.Flash().begin() + sim::BlockStart(1)))
      << "block 1 was touched";
  EXPECT_TRUE(box.FlashFaults().empty());
  const auto loader = brenvale::firmware::Loader();
  EXPECT_EQ(box.LoaderReceived(), std::vector<std::uint8_t>(loader.begin(), loader.end()));
  EXPECT_EQ(GetVersion(), 0x02000001u);
  EXPECT_EQ(box.FirmwareVersion(), 0x2001);
  EXPECT_EQ(bar.high, image.GetTotalLength());
  EXPECT_EQ(bar.position, image.GetTotalLength()) << "the bar ends full";
  EXPECT_FALSE(DrvIsOpen()) << "the programmer's end closes the device";
  EXPECT_EQ(g_link.tx.begin, nullptr);
}

TEST_F(ModelRunTest, EraseReportsElevenBlocksAndSparesBlockOne) {
  RecordingMonitor monitor;
  ASSERT_FALSE(Run(&monitor).error);
  std::vector<std::string> erase(monitor.calls.begin(), monitor.calls.begin() + 12);
  std::vector<std::string> expected = {"Start(11)"};
  for (int i = 1; i <= 11; ++i) expected.push_back("SetPosition(" + std::to_string(i) + ")");
  EXPECT_EQ(erase, expected);
  EXPECT_EQ(monitor.calls[12], "Start(" + std::to_string(image.GetTotalLength()) + ")");
}

// Records each phase with what the box had received by then and whether the link was open.
struct PhaseLog : IUpdatePhases {
  explicit PhaseLog(const sim::BoxModel& model) : box(model) {}
  void Initializing() override { Note("Initializing"); }
  void Connected(std::uint32_t word) override {
    connectWord = word;
    Note("Connected");
  }
  void Erasing() override { Note("Erasing"); }
  void Writing() override { Note("Writing"); }
  void Completed() override { Note("Completed"); }
  void Note(const std::string& phase) {
    phases.push_back(phase);
    received.push_back(box.BytesReceived().size());
    open.push_back(DrvIsOpen());
  }

  const sim::BoxModel& box;
  std::vector<std::string> phases;
  std::vector<std::size_t> received;
  std::vector<bool> open;
  std::uint32_t connectWord = 0;
};

PhaseLog* g_phaseLog = nullptr;
void RecordSelection() { g_phaseLog->Note("select"); }

// The phases come where the host shows its status texts: before the box is touched (and before
// the transport is chosen), after the loader, before the write, and once the last step passed
// with the link still open; the link is ended when the sequence returns.
TEST_F(ModelRunTest, PhasesComeBetweenTheStepsAndTheTransportIsChosenAfterTheFirst) {
  box.Config().recordReceived = true;
  PhaseLog log(box);
  g_phaseLog = &log;
  brenvale::RunUpdateSequence(image, nullptr, log, &RecordSelection);
  g_phaseLog = nullptr;
  EXPECT_EQ(log.phases, (std::vector<std::string>{"Initializing", "select", "Connected", "Erasing",
                                                  "Writing", "Completed"}));
  EXPECT_EQ(log.received[0], 0u);
  EXPECT_EQ(log.received[1], 0u);
  EXPECT_EQ(log.connectWord, 0x4C4B1000u);
  // Resync (CC FE), the connect sequence (10) and the loader with its header (3 + 1920).
  EXPECT_EQ(log.received[3], 2u + 10u + 3u + 1920u) << "the erase phase follows the loader";
  EXPECT_EQ(log.received[4], log.received[3] + 1u + 2u * kEraseBlockCount + 1u)
      << "the write phase follows 'R', the eleven 'B' and 'X'";
  EXPECT_TRUE(log.open[5]) << "Completed comes while the link is still open";
  EXPECT_FALSE(DrvIsOpen());
}

// ---- Faults ------------------------------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::function<void(sim::BoxConfig&)> inject;
  std::optional<EError> error;
  std::optional<EStep> step;
  const char* message;
  // What the box received last: its first byte and its length (0: not checked).
  std::uint8_t lastFirst;
  std::size_t lastLength;
};

sim::CommandFault Refuse(std::uint8_t reply = sim::kRefuse, int occurrence = 1) {
  return {sim::CommandFault::Kind::Refuse, reply, occurrence};
}
sim::CommandFault Silent(int occurrence = 1) {
  return {sim::CommandFault::Kind::Silent, 0, occurrence};
}
std::function<void(sim::BoxConfig&)> Command(char letter, sim::CommandFault fault) {
  return [=](sim::BoxConfig& config) { config.faults.command[letter] = fault; };
}

// The stepping clock for the model driver's read limits as well, which follow the platform clock.
class SteppingDriverClock {
 public:
  SteppingDriverClock() { SetClockSource(&SteppingClock::Now); }
  ~SteppingDriverClock() { SetClockSource(nullptr); }
};

class ModelFaultTest : public ModelRunTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Unanswered commands time out without waiting in real time.
  SteppingClock clock;
  SteppingDriverClock driverClock;
};

TEST_P(ModelFaultTest, EndsWithItsErrorAndSendsNothingMore) {
  const FaultCase& c = GetParam();
  c.inject(box.Config());
  box.Config().recordReceived = true;
  const Outcome outcome = Run(nullptr);
  EXPECT_EQ(outcome.error, c.error);
  EXPECT_EQ(outcome.step, c.step);
  EXPECT_EQ(outcome.message, c.message);
  EXPECT_FALSE(DrvIsOpen());
  if (c.lastLength != 0) {
    const auto& received = box.BytesReceived();
    ASSERT_GE(received.size(), c.lastLength);
    EXPECT_EQ(received[received.size() - c.lastLength], c.lastFirst)
        << "something was sent after the failed command";
  }
}

constexpr const char* kCommunication = "Communication error";
constexpr const char* kTarget = "Communication error with target.";
constexpr const char* kWriteError = "Flash ROM write error.";

INSTANTIATE_TEST_SUITE_P(
    Faults, ModelFaultTest,
    ::testing::Values(
        FaultCase{"EraseStartRefused", Command('R', Refuse()), {}, stepStartRefused, kCommunication, 'R', 1},
        FaultCase{"BlockEraseRefused", Command('B', Refuse(0x00, 4)), {}, stepEraseRefused,
                  "Flash ROM erase error.", 'B', 2},
        FaultCase{"EraseEndRefused", Command('X', Refuse()), {}, stepEndRefused, kCommunication, 'X', 1},
        FaultCase{"WriteStartRefused", Command('W', Refuse()), {}, stepStartRefused, kCommunication, 'W', 1},
        FaultCase{"AddressRefused", Command('A', Refuse()), {}, stepAddressRefused, kWriteError, 'A', 5},
        FaultCase{"PageRefused", Command('D', Refuse(0x15, 3)), {}, stepDataRefused, kWriteError, 'D', 129},
        FaultCase{"ChecksumRefused", Command('S', Refuse()), {}, stepSumRefused, kWriteError, 'S', 2},
        FaultCase{"WriteEndRefused", Command('E', Refuse()), {}, stepEndRefused, kCommunication, 'E', 1},
        FaultCase{"EraseStartUnanswered", Command('R', Silent()), eTimeout, {}, kTarget, 'R', 1},
        FaultCase{"BlockEraseUnanswered", Command('B', Silent(11)), eTimeout, {}, kTarget, 'B', 2},
        FaultCase{"EraseEndUnanswered", Command('X', Silent()), eTimeout, {}, kTarget, 'X', 1},
        FaultCase{"WriteStartUnanswered", Command('W', Silent()), eTimeout, {}, kTarget, 'W', 1},
        FaultCase{"AddressUnanswered", Command('A', Silent()), eTimeout, {}, kTarget, 'A', 5},
        FaultCase{"PageUnanswered", Command('D', Silent(2)), eTimeout, {}, kTarget, 'D', 129},
        FaultCase{"ChecksumUnanswered", Command('S', Silent()), eTimeout, {}, kTarget, 'S', 2},
        FaultCase{"WriteEndUnanswered", Command('E', Silent()), eTimeout, {}, kTarget, 'E', 1},
        FaultCase{"NoStatus", [](sim::BoxConfig& b) { b.faults.noStatus = true; }, eNoResync, {},
                  kTarget, 0xFE, 1},
        FaultCase{"Status82WithoutFillReply",
                  [](sim::BoxConfig& b) {
                    b.faults.status = 0x82;
                    b.faults.noFillReply = true;
                  },
                  eNoResync, {}, kTarget, 0x55, 7},
        FaultCase{"WrongTag", [](sim::BoxConfig& b) { b.faults.badTag = true; }, eBadReply, {},
                  kTarget, 0xE1, 10},
        FaultCase{"OldVersionAfterTheWrite",
                  [](sim::BoxConfig& b) { b.faults.versionAfterWrite = 0x2000; }, eVersion, {},
                  "Version error.", 0xC0, 1},
        FaultCase{"LinkCutInsideTheLoader",
                  [](sim::BoxConfig& b) { b.faults.cutAfterBytes = 1000; }, eWriteFailed, {},
                  kCommunication, 0, 0},
        FaultCase{"LinkCutAfterEraseStart",
                  [](sim::BoxConfig& b) { b.faults.cutAfterBytes = 12 + 3 + 1920 + 1; }, eTimeout, {},
                  kTarget, 'R', 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The update path never judges the status byte itself: a status other than 0x80 only takes
// resync through 0xFF or the fill pattern, and the box answers those.
class ModelStatusTest : public ModelRunTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(ModelStatusTest, ResyncCarriesTheRunThroughEveryStatusByte) {
  box.Config().faults.status = GetParam();
  const Outcome outcome = Run(nullptr);
  EXPECT_FALSE(outcome.error || outcome.step) << outcome.message;
  EXPECT_EQ(outcome.message, "Completed.");
  EXPECT_EQ(box.FirmwareVersion(), 0x2001);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ModelStatusTest, ::testing::Values(0x81, 0x82, 0x83, 0x00, 0x7F));

// Two real time limits, on the real clock.
TEST_F(ModelRunTest, RealTimeOutOfTheEraseStart) {
  box.Config().faults.command['R'] = Silent();
  const Outcome outcome = Run(nullptr);
  EXPECT_EQ(outcome.error, eTimeout);
}

TEST_F(ModelRunTest, RealTimeOutOfTheStatusPoll) {
  box.Config().faults.noStatus = true;
  EXPECT_EQ(Run(nullptr).error, eNoResync);
}

}  // namespace
}  // namespace brenvale::test

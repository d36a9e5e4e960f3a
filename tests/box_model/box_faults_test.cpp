// Injected faults: each one changes exactly the answers it names, from the step it hits on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sim/box_model/box_model.h"
#include "tests/box_model/conversation.h"

using namespace brenvale;

namespace brenvale::sim::test {
namespace {

// Finds the step with the given label at its occurrence-th appearance, counting from 1. It returns
// steps.size() when there are fewer appearances, and also when occurrence is 0, since the
// pre-decrement then never reaches 0.
std::size_t IndexOf(const std::vector<Step>& steps, const std::string& label, int occurrence) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].label == label && --occurrence == 0) return i;
  }
  return steps.size();
}

struct CommandCase {
  char letter;
  CommandFault fault;
  // May be null, and is only called when set; it checks the flash of a box that skipped the
  // command.
  std::function<void(const BoxModel&)> effect;  // what the unexecuted command left undone
  bool imageLands = false;  // a box that carried on would still end with the new version
};

// Each case faults a single command letter on one occurrence and runs a whole update. Every reply
// before that step must be healthy. The faulted step gets only the configured byte (Refuse) or
// nothing (Silent).
TEST(BoxFaults, EachFlashCommandCanBeRefusedOrLeftUnanswered) {
  using Kind = CommandFault::Kind;
  // A block counts as untouched while its first byte is not 0xFF, meaning it was never erased.
  const auto blockUntouched = [](int block) {
    return [block](const BoxModel& box) { EXPECT_NE(box.Flash()[BlockStart(block)], 0xFF); };
  };
  // For 0x2080 the image byte at 0x2081 is 0x41 + 3 = 0x44, so 0xFF there means the erased page
  // was never programmed.
  const auto pageUnwritten = [](std::uint32_t address) {
    return [address](const BoxModel& box) { EXPECT_EQ(box.Flash()[address + 1], 0xFF); };
  };
  // Occurrences follow UpdateSteps for SampleImage: erases run over blocks 0, 2, 3, ..., 11, so
  // the third 'B' is block 3 and the eleventh is block 11. 'A' is sent for 0x0000, 0x2000 and
  // 0x15F80, so the second 'A' is 0x2000. The 'D' steps go in page order, so the third is 0x2080
  // and the fourth is 0x15F80.
  const CommandCase cases[] = {
      {'R', {Kind::Refuse, 0x15, 1}, blockUntouched(0)},
      {'R', {Kind::Silent, 0x15, 1}, blockUntouched(0)},
      {'B', {Kind::Refuse, 0x00, 1}, blockUntouched(0)},
      {'B', {Kind::Refuse, 0x86, 3}, blockUntouched(3), true},  // no page in block 3
      {'B', {Kind::Silent, 0x15, 11}, blockUntouched(11)},
      {'X', {Kind::Refuse, 0x07, 1}, nullptr, true},
      {'X', {Kind::Silent, 0x15, 1}, nullptr, true},
      {'W', {Kind::Refuse, 0x15, 1}, pageUnwritten(0x0000)},
      {'A', {Kind::Refuse, 0x15, 2}, pageUnwritten(0x2000)},
      {'A', {Kind::Silent, 0x15, 1}, pageUnwritten(0x0000)},
      {'D', {Kind::Refuse, 0x15, 1}, pageUnwritten(0x0000)},
      {'D', {Kind::Refuse, 0xFF, 3}, pageUnwritten(0x2080)},
      {'D', {Kind::Silent, 0x15, 4}, pageUnwritten(0x15F80)},
      {'S', {Kind::Refuse, 0x15, 1}, nullptr},
      {'S', {Kind::Silent, 0x15, 1}, nullptr},
      {'E', {Kind::Refuse, 0x15, 1}, nullptr},
      {'E', {Kind::Silent, 0x15, 1}, nullptr},
  };
  const auto steps = UpdateSteps(SampleImage());
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " occurrence " + std::to_string(c.fault.occurrence));
    BoxConfig config;
    config.faults.command[c.letter] = c.fault;
    BoxModel box(config);
    box.PowerUp();
    const auto replies = RunSteps(box, steps);

    const std::size_t hit = IndexOf(steps, std::string(1, c.letter), c.fault.occurrence);
    // Guards the case table: an occurrence past the last step of that letter would index out of
    // range below.
    ASSERT_LT(hit, steps.size());
    for (std::size_t i = 0; i < hit; ++i) ASSERT_EQ(replies[i], HealthyReply(steps[i])) << i;
    const Bytes expected = c.fault.kind == Kind::Refuse ? Bytes{c.fault.reply} : Bytes{};
    EXPECT_EQ(replies[hit], expected);
    if (c.effect) c.effect(box);
    // The new version shows only where the case expects the image to land despite the fault.
    EXPECT_EQ(box.FirmwareVersion() == 0x2001, c.imageLands);
  }
}

TEST(BoxFaults, StatusFaultsChangeOnlyTheStatusByte) {
  struct Case {
    const char* what;
    BoxFaults faults;
    Bytes afterStatusQuery;
    Bytes afterFill;
  };
  const auto status = [](std::uint8_t b) {
    BoxFaults f;
    f.status = b;
    return f;
  };
  const BoxFaults none;
  BoxFaults noStatus;
  noStatus.noStatus = true;
  BoxFaults silentFill = status(0x82);
  silentFill.noFillReply = true;
  const Case cases[] = {
      {"ready", none, {0x80}, {0x80}},
      {"0x81", status(0x81), {0x81}, {0x80}},
      {"0x82", status(0x82), {0x82}, {0x80}},
      {"0x83", status(0x83), {0x83}, {0x80}},
      {"other", status(0x42), {0x42}, {0x80}},
      {"none", noStatus, {}, {0x80}},
      {"no fill reply", silentFill, {0x82}, {}},
  };
  for (const Case& c : cases) {
    // The box starts at version 0x1000, as the unchanged connect reply 4C 4B 10 00 shows.
    BoxModel box({0x1000, c.faults});
    box.PowerUp();
    // The status fault replaces only this answer; the fill still gets 0x80 unless noFillReply
    // silences it.
    EXPECT_EQ(Exchange(box, {0xCC, 0xFE}), c.afterStatusQuery) << c.what;
    EXPECT_EQ(Exchange(box, kFill), c.afterFill) << c.what;
    EXPECT_EQ(Exchange(box, kConnectSequence), Bytes({0x4C, 0x4B, 0x10, 0x00})) << c.what;
  }
}

TEST(BoxFaults, VersionFaultsChangeTheVersionWord) {
  struct Case {
    const char* what;
    BoxFaults faults;
    Bytes connectReply;
    Bytes versionAfterWrite;
  };
  const BoxFaults none;
  BoxFaults badTag;
  badTag.badTag = true;
  BoxFaults old;
  old.versionAfterWrite = 0x2000;
  BoxFaults newer;
  newer.versionAfterWrite = 0x2105;
  const Case cases[] = {
      {"none", none, {0x4C, 0x4B, 0x10, 0x00}, {0x4C, 0x4B, 0x20, 0x01}},
      {"bad tag", badTag, {0x4C, 0x4C, 0x10, 0x00}, {0x4C, 0x4C, 0x20, 0x01}},
      {"old version", old, {0x4C, 0x4B, 0x10, 0x00}, {0x4C, 0x4B, 0x20, 0x00}},
      {"newer version", newer, {0x4C, 0x4B, 0x10, 0x00}, {0x4C, 0x4B, 0x21, 0x05}},
  };
  const auto steps = UpdateSteps(SampleImage());
  for (const Case& c : cases) {
    BoxModel box({0x1000, c.faults});
    box.PowerUp();
    const auto replies = RunSteps(box, steps);
    EXPECT_EQ(replies[IndexOf(steps, "connect", 1)], c.connectReply) << c.what;
    // The last step is the version query, so this reply reflects versionAfterWrite; badTag alters
    // the second tag byte in both replies.
    EXPECT_EQ(replies.back(), c.versionAfterWrite) << c.what;
  }
}

TEST(BoxFaults, CutLinkTakesAndAnswersNothingMore) {
  const auto steps = UpdateSteps(SampleImage());
  Bytes all;
  for (const Step& step : steps) all = Cat(all, step.sent);
  // Cut inside the resync, inside the loader, right after the first 'R' (its answer is lost),
  // and among the block erases.
  const std::size_t rAt = 2 + kConnectSequence.size() + 3 + 1920 + 1;
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{100}, rAt, rAt + 40}) {
    SCOPED_TRACE(cut);
    BoxConfig config;
    config.faults.cutAfterBytes = cut;
    config.recordReceived = true;
    BoxModel box(config);
    box.PowerUp();
    // A cut of 0 leaves the link cut from power-up, before any byte is taken.
    EXPECT_EQ(box.IsCut(), cut == 0);
    std::size_t taken = 0;
    Bytes answered;
    for (const Step& step : steps) {
      taken += box.HostWrite(step.sent.data(), step.sent.size());
      // Sending nothing collects whatever the box has queued since the write.
      answered = Cat(answered, Exchange(box, {}));
    }
    EXPECT_TRUE(box.IsCut());
    EXPECT_EQ(taken, cut);
    EXPECT_EQ(box.BytesReceived(), Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_EQ(box.HostWrite(all.data(), 1), 0u);
    EXPECT_EQ(box.ReplyAvailable(), 0u);
    // Only answers to steps wholly before the cut came through.
    std::size_t sentBefore = 0;
    Bytes expected;
    for (const Step& step : steps) {
      sentBefore += step.sent.size();
      // A step ending exactly at the cut gets no answer. With cut = 1936 the 'R' step brings
      // sentBefore to 1936 and the loop stops, so its ack is excluded.
      if (sentBefore >= cut) break;
      expected = Cat(expected, HealthyReply(step));
    }
    EXPECT_EQ(answered, expected);

    // A new connection starts the count again.
    box.PowerUp();
    EXPECT_EQ(box.IsCut(), cut == 0);
  }
}

}  // namespace
}  // namespace brenvale::sim::test

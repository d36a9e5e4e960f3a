// The box model driven with raw host bytes: a whole update, flash behaviour, the checksum and
// the control commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/box_model/box_model.h"
#include "tests/box_model/conversation.h"

using namespace brenvale;

namespace brenvale::sim::test {
namespace {

class BoxModelTest : public ::testing::Test {
 protected:
  BoxModelTest() {
    box.Config().recordReceived = true;
    box.PowerUp();
  }

  // Downloads the loader and opens a write, so that pages can be sent.
  void StartWrite() {
    ASSERT_EQ(Exchange(box, Cat({0xE9, 0x07, 0x80}, Loader())), Bytes{});
    ASSERT_EQ(Exchange(box, {'W'}), kAckReply);
  }
  void Erase(std::uint8_t block) {
    ASSERT_EQ(Exchange(box, {'R', 'B', block, 'X'}), Bytes(3, 0x06));
  }
  Bytes SendPage(std::uint32_t address, const Bytes& page) {
    return Exchange(box, Cat(Cat({'A'}, Be32(address)), Cat({'D'}, page)));
  }

  BoxModel box;
};

TEST_F(BoxModelTest, WholeUpdateIsAnsweredAndWritesTheImage) {
  const Bytes factoryBlock1(box.Flash().begin() + BlockStart(1),
                            box.Flash().begin() + BlockStart(2));
  const Pages pages = SampleImage();
  const auto steps = UpdateSteps(pages);

  const auto replies = RunSteps(box, steps);

  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(replies[i], HealthyReply(steps[i])) << "step " << i << " " << steps[i].label;
  }
  EXPECT_EQ(box.FirmwareVersion(), 0x2001);
  EXPECT_TRUE(box.FlashFaults().empty());
  EXPECT_EQ(box.LoaderReceived(), Loader());
  Bytes allSent;
  for (const Step& step : steps) allSent = Cat(allSent, step.sent);
  EXPECT_EQ(box.BytesReceived(), allSent);

  // Written pages hold the image, the rest of the erased blocks reads 0xFF, block 1 is as it
  // left the factory (and is not erased flash).
  const auto& flash = box.Flash();
  for (std::uint32_t a = 0; a < kFlashSize; ++a) {
    if (BlockStart(1) <= a && a < BlockStart(2)) continue;
    const auto page = pages.find(a & ~0x7Fu);
    const std::uint8_t expected = page == pages.end() ? 0xFF : page->second[a & 0x7F];
    ASSERT_EQ(flash[a], expected) << "at 0x" << std::hex << a;
  }
  EXPECT_EQ(Bytes(flash.begin() + BlockStart(1), flash.begin() + BlockStart(2)), factoryBlock1);
  EXPECT_NE(std::count(factoryBlock1.begin(), factoryBlock1.end(), 0xFF),
            static_cast<std::ptrdiff_t>(factoryBlock1.size()));
}

TEST(BoxLayout, TwelveBlocksCoverTheFlashWithoutGaps) {
  const std::uint32_t expectedStart[kBlockCount] = {0x0000,  0x1000,  0x2000,  0x4000,
                                                    0x6000,  0x8000,  0xA000,  0xC000,
                                                    0xE000,  0x10000, 0x12000, 0x14000};
  for (int block = 0; block < kBlockCount; ++block) {
    EXPECT_EQ(BlockStart(block), expectedStart[block]) << block;
    EXPECT_EQ(BlockSize(block), block < 2 ? 0x1000u : 0x2000u) << block;
  }
  EXPECT_EQ(BlockStart(11) + BlockSize(11), kFlashSize);
}

TEST_F(BoxModelTest, EraseSetsExactlyItsBlockToFF) {
  const Bytes before = box.Flash();
  StartWrite();
  Erase(3);
  for (std::uint32_t a = 0; a < kFlashSize; ++a) {
    const bool inBlock3 = BlockStart(3) <= a && a < BlockStart(4);
    ASSERT_EQ(box.Flash()[a], inBlock3 ? 0xFF : before[a]) << "at 0x" << std::hex << a;
  }
}

TEST_F(BoxModelTest, ProgrammingOnlyClearsBitsAndRecordsWritesOverUnerasedFlash) {
  StartWrite();
  Erase(2);
  const Bytes first(128, 0xF0);
  ASSERT_EQ(SendPage(0x2000, first), Bytes(2, 0x06));
  ASSERT_TRUE(box.FlashFaults().empty());

  // Clearing more bits of a programmed byte is fine; setting one back is a fault.
  Bytes second(128, 0x30);
  second[5] = 0x0F;
  second[127] = 0x0F;  // the page's last byte
  ASSERT_EQ(Exchange(box, {'W'}), kAckReply);
  EXPECT_EQ(SendPage(0x2000, second), Bytes(2, 0x06));
  EXPECT_EQ(box.Flash()[0x2000], 0x30);
  EXPECT_EQ(box.Flash()[0x2005], 0x00);  // 0xF0 AND 0x0F
  EXPECT_EQ(box.Flash()[0x207F], 0x00);
  ASSERT_EQ(box.FlashFaults().size(), 1u);
  EXPECT_EQ(box.FlashFaults()[0], "page 0x02000: 2 bytes not erased, first at 0x02005");

  // Even with the right checksum the write is refused, and so its end.
  std::uint32_t sum = 0;
  for (const std::uint8_t b : second) sum += b;
  EXPECT_EQ(Exchange(box, {'S', static_cast<std::uint8_t>(~sum), 'E'}), Bytes({0x15, 0x15}));
}

TEST_F(BoxModelTest, WriteWithoutEraseFailsTheUpdate) {
  Pages pages = SampleImage();
  auto steps = UpdateSteps(pages);
  std::erase_if(steps, [](const Step& s) { return s.label == "B"; });
  const auto replies = RunSteps(box, steps);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].label == "S" || steps[i].label == "E") {
      EXPECT_EQ(replies[i], Bytes{0x15}) << steps[i].label;
    } else if (steps[i].label != "version") {
      EXPECT_EQ(replies[i], HealthyReply(steps[i])) << steps[i].label;
    }
  }
  EXPECT_FALSE(box.FlashFaults().empty());
  EXPECT_EQ(replies.back(), Bytes({0x4C, 0x4B, 0x10, 0x00}));  // still the old firmware
}

TEST_F(BoxModelTest, ChecksumIsTheComplementOfTheLowByteOfThePageSum) {
  const Pages pages = SampleImage();
  const std::uint8_t good = Checksum(pages);
  struct Case {
    std::uint8_t sent;
    Bytes replyToSAndE;
  };
  for (const Case& c : {Case{good, {0x06, 0x06}}, Case{static_cast<std::uint8_t>(good + 1), {0x15, 0x15}},
                        Case{static_cast<std::uint8_t>(~good), {0x15, 0x15}}}) {
    BoxModel fresh;
    fresh.PowerUp();
    auto steps = UpdateSteps(pages);
    const auto s = std::find_if(steps.begin(), steps.end(), [](const Step& st) { return st.label == "S"; });
    s->sent[1] = c.sent;
    const auto replies = RunSteps(fresh, steps);
    const auto at = static_cast<std::size_t>(s - steps.begin());
    EXPECT_EQ(Cat(replies[at], replies[at + 1]), c.replyToSAndE) << int{c.sent};
  }
}

TEST_F(BoxModelTest, PagesOutsideTheFlashAreRefused) {
  StartWrite();
  Erase(11);
  const Bytes page(128, 0x5A);
  EXPECT_EQ(Exchange(box, Cat({'A'}, Be32(kFlashSize))), Bytes{0x15});
  EXPECT_EQ(Exchange(box, Cat({'A'}, Be32(kFlashSize - 64))), Bytes{0x15});
  // The last page is written; the next 'D' would pass the end.
  EXPECT_EQ(SendPage(kFlashSize - 128, page), Bytes(2, 0x06));
  EXPECT_EQ(Exchange(box, Cat({'D'}, page)), Bytes{0x15});
  EXPECT_EQ(box.Flash()[kFlashSize - 1], 0x5A);
}

TEST_F(BoxModelTest, FlashCommandsWaitForALoaderAndAreCheckedForOrder) {
  // Before the loader, flash command letters are not commands: no answer at all.
  EXPECT_EQ(Exchange(box, {'R', 'X', 'W', 'E'}), Bytes{});
  EXPECT_FALSE(box.LoaderRan());
  ASSERT_EQ(Exchange(box, {0xE9, 0x00, 0x03, 'R', 0xFE, 0xC0}), Bytes{});  // a 3-byte loader
  EXPECT_EQ(box.LoaderReceived(), Bytes({'R', 0xFE, 0xC0}));
  struct Case {
    Bytes sent;
    Bytes reply;
  };
  const Case cases[] = {
      {{'B', 2}, {0x15}},          // no 'R' before it
      {{'X'}, {0x15}},             // no 'R' before it
      {{'R', 'B', 12}, {0x06, 0x15}},  // no block 12
      {{'B', 1, 'X'}, {0x06, 0x06}},   // block 1 may be erased; the update just never asks
      {Cat({'A'}, Be32(0x2000)), {0x15}},  // no 'W' before it
      {Cat({'D'}, Bytes(128, 0)), {0x15}},
      {{'S', 0xFF}, {0x15}},
      {{'E'}, {0x15}},
      {{'W'}, {0x06}},
      {Cat({'D'}, Bytes(128, 0)), {0x15}},  // no page address yet
      {{'E'}, {0x15}},                      // not sealed
      {{'S', 0xFF}, {0x06}},                // nothing written: sum 0, checksum 0xFF
      {Cat({'A'}, Be32(0x2000)), {0x15}},   // sealed
      {{'E'}, {0x06}},
      {{'R'}, {}},  // the new firmware runs: the loader is gone
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Exchange(box, cases[i].sent), cases[i].reply) << "case " << i;
  }
  EXPECT_GE(box.FlashFaults().size(), 9u);
  EXPECT_EQ(box.Flash()[BlockStart(1)], 0xFF);
  // An empty write leaves the old image, so its tag and version remain.
  EXPECT_EQ(box.FirmwareVersion(), 0x1000);
}

TEST_F(BoxModelTest, AnImageWithoutItsTagLeavesNoVersion) {
  Pages pages = SampleImage();
  pages[0x2000][4] = 0x00;  // the tag is gone
  const auto replies = RunSteps(box, UpdateSteps(pages));
  EXPECT_EQ(replies[replies.size() - 3], kAckReply);  // 'E'
  EXPECT_EQ(replies.back(), Bytes({0x4C, 0x4B, 0x00, 0x00}));
}

TEST_F(BoxModelTest, ControlCommandsAnswerAsTheLinkExpects) {
  struct Case {
    const char* what;
    Bytes sent;
    Bytes reply;
  };
  const Case cases[] = {
      {"status", {0xCC, 0xFE}, {0x80}},
      {"fill pattern", kFill, {0x80}},
      {"status-0x83 pattern", {0xFE, 0x55, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xAA, 0x29}, {0x80, 0x80}},
      {"broken fill pattern", {0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xAA}, {}},
      {"answer to 0x81", {0xFF}, {}},
      {"connect", kConnectSequence, {0x4C, 0x4B, 0x10, 0x00}},
      {"version", {0xC0}, {0x4C, 0x4B, 0x10, 0x00}},
      {"identity", {0xF0}, Cat({'C', 'V', 'S', 'H', '-', 'S', 'I', 'M', '-', '0', '0', '0', '1'}, Bytes(3, 0))},
      {"poll after 0x15", {0xE1, 0x15, 0x16, 0xE0}, {0x01}},
      {"poll after 0x14", {0xE1, 0x14, 0x16, 0x16, 0xE0}, {0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(Exchange(box, c.sent), c.reply) << c.what;
}

TEST_F(BoxModelTest, PowerUpResetsTheProtocolButKeepsFlashAndVersion) {
  RunSteps(box, UpdateSteps(SampleImage()));
  const Bytes flash = box.Flash();
  ASSERT_EQ(Exchange(box, {0xE9, 0x00, 0x02, 0x01}), Bytes{});  // a loader cut short
  box.PowerUp();
  EXPECT_EQ(Exchange(box, {0xC0}), Bytes({0x4C, 0x4B, 0x20, 0x01}));
  EXPECT_EQ(Exchange(box, {'R'}), Bytes{});  // no loader runs after power-up
  EXPECT_EQ(box.Flash(), flash);
}

// A box that serves for long keeps its memory flat: nothing recorded unless asked for, and then
// only the latest bytes; fault lines stop at their limit however the host floods it.
TEST(BoxModelRecords, StayBoundedUnderAnyTraffic) {
  BoxModel box;
  box.PowerUp();
  // Bytes the box takes without answering, so that only the record could grow.
  Bytes traffic(kReceivedRecordLimit * 5 / 2);
  for (std::size_t i = 0; i < traffic.size(); ++i) traffic[i] = static_cast<std::uint8_t>((i + i / 4099) % 0x14);
  box.HostWrite(traffic.data(), 1000);
  EXPECT_TRUE(box.BytesReceived().empty()) << "recorded without being asked to";

  box.Config().recordReceived = true;
  box.HostWrite(traffic.data(), traffic.size());
  EXPECT_EQ(box.BytesReceived(),
            Bytes(traffic.end() - static_cast<std::ptrdiff_t>(kReceivedRecordLimit), traffic.end()));
  EXPECT_EQ(box.ReplyAvailable(), 0u);

  ASSERT_EQ(Exchange(box, Cat({0xE9, 0x07, 0x80}, Loader())), Bytes{});
  const Bytes misuse(kFlashFaultLimit + 10, 'X');  // each one an 'X' without 'R'
  EXPECT_EQ(Exchange(box, misuse), Bytes(misuse.size(), kRefuse));
  EXPECT_EQ(box.FlashFaults().size(), kFlashFaultLimit);
  EXPECT_EQ(box.FlashFaults().front(), "'X' without 'R'");
}

}  // namespace
}  // namespace brenvale::sim::test

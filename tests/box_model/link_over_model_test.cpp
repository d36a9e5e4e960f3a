// The link's flash programmer against the box model through the model driver: the two sides
// agree byte for byte, and each injected fault ends the update with the failure the link gives it.
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "image/chunk_list.h"
#include "link/box_control.h"
#include "link/flash_programmer.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "sim/box_model/model_driver.h"
#include "tests/box_model/conversation.h"

using namespace brenvale;

namespace brenvale::sim::test {
namespace {

// Moves on by 1 ms per reading: time-outs pass at once, whatever their length.
std::uint32_t g_now = 0;
// The reading is taken before the increment, and g_now is never reset, so readings keep rising
// from one update to the next across all cases.
std::uint32_t FastClock() { return g_now++; }

// Runs one update of chunks over the box; returns what it raised, if anything.
using Outcome = std::variant<std::monostate, EStep, EError>;
// Installs the model, the model driver table and the fast clock before any link call, and undoes
// the clock and the model on both catch paths. A CStepError yields its step and any other CError
// its code; an empty outcome means every step returned.
Outcome Update(BoxModel& box, CProgramChunk& chunks) {
  AttachModel(&box);
  g_driverTable = ModelDriverTable();
  SetClockSource(&FastClock);
  Outcome outcome;
  try {
    const Bytes loader = Loader();
    CFlashProgrammer programmer(false, nullptr);
    // Connect, loader, erase and programming run in this order, and the first throw ends the
    // update, so a fault in one step leaves every later step unrun.
    programmer.Connect();
    // The length goes over as 16 bits, so the loader must stay under 65536 bytes.
    programmer.DownloadLoader(loader.data(), static_cast<std::uint16_t>(loader.size()));
    programmer.EraseBlocks(nullptr, kEraseBlockList, kEraseBlockCount);
    programmer.ProgramChunks(chunks);
  } catch (const CStepError& error) {
    outcome = error.GetStep();
  } catch (const CError& e) {
    outcome = e.GetCode();
  }
  SetClockSource(nullptr);
  AttachModel(nullptr);
  return outcome;
}

// Two chunks: the tagged image start at 0x2000 running into the next page, and a few bytes at
// the end of the flash.
void FillImage(CProgramChunk& chunks) {
  Bytes start(200);
  // Byte i holds i + 1, so offsets 0 to 199 carry 1 to 200, and the last byte of the chunk is
  // distinguishable from erased 0xFF.
  for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<std::uint8_t>(i + 1);
  const Bytes tag{0x4C, 0x4B, 0x20, 0x01};
  // The tag replaces offsets 4 to 7, so 0x2004 to 0x2007 hold 4C 4B 20 01 while 0x2000 to 0x2003
  // keep 1, 2, 3, 4.
  std::copy(tag.begin(), tag.end(), start.begin() + 4);
  ASSERT_TRUE(chunks.Write(0x2000, static_cast<std::uint32_t>(start.size()), start.data()));
  const Bytes tail{0xA1, 0xA2, 0xA3};
  // The last three bytes of the flash, so the byte before them must still read 0xFF afterwards.
  ASSERT_TRUE(chunks.Write(kFlashSize - 3, 3, tail.data()));
}

TEST(LinkOverModel, UpdateWritesTheImageAndTheBoxReportsItsVersion) {
  BoxModel box;
  CProgramChunk chunks;
  FillImage(chunks);
  ASSERT_TRUE(std::holds_alternative<std::monostate>(Update(box, chunks)));
  // The tag's 0x20 0x01 is expected back as 0x02000001 from the link and as 0x2001 from the box
  // itself.
  EXPECT_EQ(GetVersion(), 0x02000001u);
  EXPECT_EQ(box.FirmwareVersion(), 0x2001);
  EXPECT_TRUE(box.FlashFaults().empty());
  EXPECT_EQ(box.LoaderReceived(), Loader());
  const auto& flash = box.Flash();
  EXPECT_EQ(Bytes(flash.begin() + 0x2000, flash.begin() + 0x2008),
            Bytes({1, 2, 3, 4, 0x4C, 0x4B, 0x20, 0x01}));
  // 200 bytes from 0x2000 end at 0x20C7 holding 200; 0x20C8 staying 0xFF shows nothing past the
  // chunk was written.
  EXPECT_EQ(flash[0x20C7], 200);
  EXPECT_EQ(flash[0x20C8], 0xFF);
  EXPECT_EQ(Bytes(flash.end() - 4, flash.end()), Bytes({0xFF, 0xA1, 0xA2, 0xA3}));
}

TEST(LinkOverModel, EachFaultFailsTheUpdateAsTheLinkReportsIt) {
  using Kind = CommandFault::Kind;
  // Builds faults that hit the given occurrence of one command letter, the first unless told
  // otherwise.
  const auto command = [](char letter, Kind kind, int occurrence = 1) {
    BoxFaults f;
    f.command[letter] = CommandFault{kind, 0x15, occurrence};
    return f;
  };
  BoxFaults status81;
  status81.status = 0x81;
  BoxFaults status83;
  status83.status = 0x83;
  BoxFaults silentFill;
  silentFill.status = 0x82;
  silentFill.noFillReply = true;
  BoxFaults noStatus;
  noStatus.noStatus = true;
  BoxFaults badTag;
  badTag.badTag = true;
  BoxFaults oldVersion;
  oldVersion.versionAfterWrite = 0x2000;
  BoxFaults cut;
  cut.cutAfterBytes = 1950;  // during the erase
  struct Case {
    const char* what;
    BoxFaults faults;
    Outcome outcome;
  };
  // The same refusal maps to a step by the command it hits: 'W' counts as a start refusal, and 'X'
  // and 'E' both as an end refusal. Statuses 0x81 and 0x83 are answered and the update completes.
  const Case cases[] = {
      {"'R' refused", command('R', Kind::Refuse), stepStartRefused},
      {"'R' unanswered", command('R', Kind::Silent), eTimeout},
      {"third 'B' refused", command('B', Kind::Refuse, 3), stepEraseRefused},
      {"'X' refused", command('X', Kind::Refuse), stepEndRefused},
      {"'W' refused", command('W', Kind::Refuse), stepStartRefused},
      {"'A' refused", command('A', Kind::Refuse), stepAddressRefused},
      {"second 'D' refused", command('D', Kind::Refuse, 2), stepDataRefused},
      {"'D' unanswered", command('D', Kind::Silent), eTimeout},
      {"'S' refused", command('S', Kind::Refuse), stepSumRefused},
      {"'E' refused", command('E', Kind::Refuse), stepEndRefused},
      {"status 0x81 answered by 0xFF", status81, std::monostate{}},
      {"status 0x83 answered by fill", status83, std::monostate{}},
      {"status 0x82, no answer to fill", silentFill, eNoResync},
      {"no status", noStatus, eNoResync},
      {"bad tag", badTag, eBadReply},
      {"old version after the write", oldVersion, eVersion},
      {"link cut", cut, eTimeout},
  };
  // A fresh box and chunk list per case keeps faults and flash from carrying over; c.what names
  // the case that fails.
  for (const Case& c : cases) {
    BoxConfig config;
    config.faults = c.faults;
    BoxModel box(config);
    CProgramChunk chunks;
    FillImage(chunks);
    EXPECT_EQ(Update(box, chunks), c.outcome) << c.what;
  }
}

TEST(LinkOverModel, WritingFlashThatWasNotErasedFailsTheSeal) {
  BoxModel box;
  CProgramChunk chunks;
  FillImage(chunks);
  const Bytes intoBlock1{0x01, 0x02, 0x03};
  // Three bytes at 0x1005 land in flash the update does not erase, so the box records flash
  // faults, refuses the checksum and keeps version 0x1000.
  ASSERT_TRUE(chunks.Write(0x1005, 3, intoBlock1.data()));
  EXPECT_EQ(Update(box, chunks), Outcome{stepSumRefused});
  EXPECT_FALSE(box.FlashFaults().empty());
  EXPECT_EQ(box.FirmwareVersion(), 0x1000);
}

}  // namespace
}  // namespace brenvale::sim::test

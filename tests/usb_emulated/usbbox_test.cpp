// brenvale-usbbox's pieces that need no USB stack: the FTDI chip's requests and EEPROM, the
// FunctionFS descriptor block and the command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/usbbox/ftdi_chip.h"
#include "sim/usbbox/function_fs.h"
#include "sim/usbbox/usbbox_options.h"

namespace {

using brenvale::sim::ControlOutcome;
using brenvale::sim::ControlRequest;
using brenvale::sim::FtdiChip;

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;

// Builds a vendor request to the device with no data stage, so wLength is 0 and only value and
// index carry the setting.
ControlOutcome Out(FtdiChip& chip, std::uint8_t request, std::uint16_t value,
                   std::uint16_t index = 0) {
  return chip.Handle({kVendorOut, request, value, index, 0});
}

// Vendor IN requests carry no value here, and wLength caps how many bytes the chip may answer
// with.
ControlOutcome In(FtdiChip& chip, std::uint8_t request, std::uint16_t index, std::uint16_t length) {
  return chip.Handle({kVendorIn, request, 0, index, length});
}

// The chip answers an EEPROM read low byte first, so the bytes {0xEF, 0xBE} give 0xBEEF. When the
// answer has the wrong size, the EXPECT records the failure and 0 is returned, so the caller's own
// comparison fails too.
std::uint16_t ReadWord(FtdiChip& chip, std::uint16_t address) {
  const ControlOutcome outcome = In(chip, FtdiChip::kReadEeprom, address, 2);
  EXPECT_EQ(outcome.data.size(), 2u);
  return outcome.data.size() == 2 ? static_cast<std::uint16_t>(outcome.data[0] | outcome.data[1] << 8)
                                  : 0;
}

TEST(FtdiChipTest, ResetValuesPurgeTheirDirections) {
  struct Case {
    std::uint16_t value;
    bool stall, toHost, fromHost;
  };
  // Value 0 purges both directions, 1 only data from the host, 2 only data to the host, and 3 is
  // refused with a stall and purges nothing. A fresh chip for each case keeps one case's effect
  // out of the next.
  const Case cases[] = {{0, false, true, true}, {1, false, false, true}, {2, false, true, false},
                        {3, true, false, false}};
  for (const Case& c : cases) {
    FtdiChip chip;
    const ControlOutcome outcome = Out(chip, FtdiChip::kReset, c.value);
    EXPECT_EQ(outcome.stall, c.stall) << c.value;
    EXPECT_EQ(outcome.purgeToHost, c.toHost) << c.value;
    EXPECT_EQ(outcome.purgeFromHost, c.fromHost) << c.value;
  }
}

TEST(FtdiChipTest, SettingsAreKeptAndAnsweredUntilPowerUp) {
  FtdiChip chip;
  EXPECT_EQ(chip.LatencyMs(), FtdiChip::kDefaultLatencyMs);
  EXPECT_FALSE(Out(chip, FtdiChip::kSetLatencyTimer, 2).stall);
  EXPECT_TRUE(Out(chip, FtdiChip::kSetLatencyTimer, 0).stall) << "0 ms is no latency period";
  EXPECT_EQ(In(chip, FtdiChip::kGetLatencyTimer, 0, 1).data, std::vector<std::uint8_t>{2});
  Out(chip, FtdiChip::kSetBaudRate, 0x4138, 0x0000);
  Out(chip, FtdiChip::kSetData, 0x0008);
  Out(chip, FtdiChip::kSetFlowControl, 0, 0x0100);
  Out(chip, FtdiChip::kSetModemControl, 0x0303);  // DTR and RTS high
  Out(chip, FtdiChip::kSetModemControl, 0x0100);  // DTR low, RTS untouched
  EXPECT_EQ(chip.BaudValue(), 0x4138);
  EXPECT_EQ(chip.DataCharacteristics(), 0x0008);
  EXPECT_EQ(chip.FlowControl(), 0x0100);
  // 0x0303 sets both lines high (0x03). 0x0100 then clears only DTR, leaving RTS: 0x03 becomes
  // 0x02.
  EXPECT_EQ(chip.ModemLines(), 0x02);
  const auto status = chip.ModemStatus();
  EXPECT_EQ(In(chip, FtdiChip::kGetModemStatus, 0, 2).data,
            std::vector<std::uint8_t>(status.begin(), status.end()));
  EXPECT_EQ(In(chip, FtdiChip::kGetModemStatus, 0, 1).data.size(), 1u) << "cut to wLength";

  // The word is written before PowerUp so that the reads below can tell what a power cycle resets
  // (latency, modem lines) from what it keeps.
  Out(chip, FtdiChip::kWriteEeprom, 0x1234, 7);
  chip.PowerUp();
  EXPECT_EQ(chip.LatencyMs(), FtdiChip::kDefaultLatencyMs);
  EXPECT_EQ(chip.ModemLines(), 0);
  EXPECT_EQ(ReadWord(chip, 7), 0x1234) << "the EEPROM survives a power cycle";
}

TEST(FtdiChipTest, EepromStartsBlankWrapsAtSixtyFourWordsAndErases) {
  FtdiChip chip;
  EXPECT_EQ(ReadWord(chip, 0), 0xFFFF);
  Out(chip, FtdiChip::kWriteEeprom, 0xBEEF, 0x05);
  Out(chip, FtdiChip::kWriteEeprom, 0xCAFE, 0x3F);
  EXPECT_EQ(ReadWord(chip, 0x05), 0xBEEF);
  // Word addresses wrap at 64: 0x45 (69) reads word 5, and 0x7F reads word 0x3F.
  EXPECT_EQ(ReadWord(chip, 0x45), 0xBEEF) << "a 64-word part repeats from word 64";
  EXPECT_EQ(ReadWord(chip, 0x7F), 0xCAFE);
  Out(chip, FtdiChip::kEraseEeprom, 0);
  // The erase must restore the blank 0xFFFF in every word, not only in the two just written.
  for (std::uint16_t address = 0; address < brenvale::sim::kFtdiEepromWords; ++address) {
    ASSERT_EQ(ReadWord(chip, address), 0xFFFF) << address;
  }
}

TEST(FtdiChipTest, RequestsTheChipDoesNotKnowAreStalled) {
  FtdiChip chip;
  const ControlRequest requests[] = {
      {0x00, 0x09, 2, 0, 0},          // a standard request, not a vendor one
      {kVendorOut, 0x09, 2, 0, 4},    // vendor OUT with a data stage
      {kVendorOut, 0x55, 0, 0, 0},    // unknown OUT
      {kVendorIn, 0x55, 0, 0, 2},     // unknown IN
  };
  for (const ControlRequest& request : requests) {
    EXPECT_TRUE(chip.Handle(request).stall) << int{request.request};
  }
  // None of the stalled requests may have changed a setting, so latency keeps its default.
  EXPECT_EQ(chip.LatencyMs(), FtdiChip::kDefaultLatencyMs);
}

// The last byte is widened before the shift by 24, so that shift happens in unsigned 32-bit
// arithmetic rather than in int.
std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

TEST(FunctionDescriptorsTest, BlockHoldsBothSpeedsWithTheBoxInterfaceLast) {
  for (const std::uint8_t leading : {std::uint8_t{0}, std::uint8_t{2}}) {
    brenvale::sim::FunctionLayout layout;
    layout.leadingInterfaces = leading;
    layout.allControlRecipients = leading == 0;
    const auto block = brenvale::sim::BuildFunctionDescriptors(layout);
    // The header's length field must equal the whole block.
    ASSERT_EQ(Le32(block, 4), block.size());
    EXPECT_EQ((Le32(block, 8) & 64) != 0, leading == 0) << "all control recipients flag";
    // Each speed's count is the interfaces before the box, plus the box interface, plus its two
    // endpoints: leading + 3.
    EXPECT_EQ(Le32(block, 12), leading + 3u);
    EXPECT_EQ(Le32(block, 16), leading + 3u);
    // Each speed has one 9-byte interface descriptor per interface and two 7-byte endpoint
    // descriptors. For leading = 2 that is 27 + 14 = 41 bytes, and the block is 20 + 82 = 102.
    const std::size_t speed = 9u * (leading + 1u) + 2u * 7u;
    ASSERT_EQ(block.size(), 20 + 2 * speed);
    for (int s = 0; s < 2; ++s) {
      const std::size_t base = 20 + s * speed;
      // The box interface comes after the leading ones. Its IN endpoint starts 9 bytes in and its
      // OUT endpoint 16 bytes in, with the address at byte 2 and the packet size at bytes 4–5.
      const std::size_t box = base + 9u * leading;
      EXPECT_EQ(block[box + 2], leading) << "interface number";
      EXPECT_EQ(block[box + 4], 2) << "endpoints";
      const std::uint16_t packet = s == 0 ? 64 : 512;
      EXPECT_EQ(block[box + 9 + 2], 0x81);
      EXPECT_EQ(block[box + 16 + 2], 0x02);
      EXPECT_EQ(block[box + 9 + 4] | block[box + 9 + 5] << 8, packet);
      EXPECT_EQ(block[box + 16 + 4] | block[box + 16 + 5] << 8, packet);
    }
  }
}

TEST(UsbBoxOptionsTest, OwnOptionsAndTheBoxServerFaultOptions) {
  const auto options = brenvale::sim::ParseUsbBoxOptions(
      {"--personality", "bulk", "--usb-id=0403:6001", "--udc", "dummy_udc.1", "--refuse", "D,2",
       "--firmware-version", "0x1234", "--serial", "KS9"});
  EXPECT_EQ(options.personality, brenvale::sim::Personality::Bulk);
  EXPECT_EQ(options.vendorId, 0x0403);
  EXPECT_EQ(options.productId, 0x6001);
  EXPECT_EQ(options.udc, "dummy_udc.1");
  EXPECT_EQ(options.serial, "KS9");
  EXPECT_EQ(options.box.box.firmwareVersion, 0x1234);
  ASSERT_EQ(options.box.box.faults.command.count('D'), 1u);
  EXPECT_EQ(options.box.box.faults.command.at('D').occurrence, 2);

  // Each list must be rejected with OptionError. Among them are "--udc" with no value and a
  // firmware version without the 0x used above. args[0] names the failing list.
  const std::vector<std::vector<std::string>> refused = {
      {"--personality", "serial"}, {"--usb-id", "0403"}, {"--port", "1"},
      {"--idle-limit", "5"}, {"--firmware-version", "1234"}, {"--udc"}, {"--no-such-option"}};
  for (const auto& args : refused) {
    EXPECT_THROW(brenvale::sim::ParseUsbBoxOptions(args), brenvale::sim::OptionError) << args[0];
  }
}

}  // namespace

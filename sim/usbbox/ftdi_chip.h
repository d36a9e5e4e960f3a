// The box's FTDI chip as its USB host sees it: the vendor control requests a USB-serial chip of
// the FT232R kind answers, its 64-word EEPROM and the two modem-status bytes that open every
// bulk-IN packet. Pure state, no I/O: the gadget's control endpoint hands requests in, and the
// IN endpoint asks for the status bytes and the latency period.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace brenvale::sim {

// The chip's device release number: the FT232R kind, which host libraries read to tell the chip.
inline constexpr std::uint16_t kFtdiChipRelease = 0x0600;
inline constexpr std::size_t kFtdiEepromWords = 64;
inline constexpr std::size_t kFtdiStatusBytes = 2;

// One SETUP packet's fields.
struct ControlRequest {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  // Bit 7 of bmRequestType: the data stage runs from the device to the host.
  bool IsIn() const { return (requestType & 0x80) != 0; }
};

// What the chip does with a request: stall it, or complete it with data (IN requests only).
// Purges tell the transport which of its queues to empty.
struct ControlOutcome {
  bool stall = false;
  std::vector<std::uint8_t> data;
  bool purgeToHost = false;    // bytes the chip holds for the host
  bool purgeFromHost = false;  // bytes the host sent that the chip has not passed on
};

class FtdiChip {
 public:
  // The vendor requests, numbered as the chip numbers them.
  enum Request : std::uint8_t {
    kReset = 0x00,
    kSetModemControl = 0x01,
    kSetFlowControl = 0x02,
    kSetBaudRate = 0x03,
    kSetData = 0x04,
    kGetModemStatus = 0x05,
    kSetEventChar = 0x06,
    kSetErrorChar = 0x07,
    kSetLatencyTimer = 0x09,
    kGetLatencyTimer = 0x0A,
    kSetBitMode = 0x0B,
    kReadPins = 0x0C,
    kReadEeprom = 0x90,
    kWriteEeprom = 0x91,
    kEraseEeprom = 0x92,
  };
  static constexpr std::uint8_t kDefaultLatencyMs = 16;

  FtdiChip();

  // The chip as after plugging in: every setting back to its default, the EEPROM kept.
  void PowerUp();
  ControlOutcome Handle(const ControlRequest& request);

  // The two bytes that open every bulk-IN packet (and answer kGetModemStatus).
  std::array<std::uint8_t, kFtdiStatusBytes> ModemStatus() const;
  std::uint8_t LatencyMs() const { return m_latencyMs; }

  // What the host has set, for tests and the trace.
  std::uint16_t BaudValue() const { return m_baudValue; }
  std::uint16_t BaudIndex() const { return m_baudIndex; }
  std::uint16_t DataCharacteristics() const { return m_data; }
  std::uint16_t FlowControl() const { return m_flow; }
  std::uint8_t ModemLines() const { return m_modemLines; }  // bit 0 DTR, bit 1 RTS
  const std::array<std::uint16_t, kFtdiEepromWords>& Eeprom() const { return m_eeprom; }

 private:
  ControlOutcome HandleOut(const ControlRequest& request);
  ControlOutcome HandleIn(const ControlRequest& request);
  void SetModemLines(std::uint16_t value);

  std::uint8_t m_latencyMs = kDefaultLatencyMs;
  std::uint16_t m_baudValue = 0;
  std::uint16_t m_baudIndex = 0;
  std::uint16_t m_data = 0;
  std::uint16_t m_flow = 0;
  std::uint8_t m_modemLines = 0;
  std::uint16_t m_eventChar = 0;
  std::uint16_t m_errorChar = 0;
  std::uint16_t m_bitMode = 0;
  std::array<std::uint16_t, kFtdiEepromWords> m_eeprom{};
};

}  // namespace brenvale::sim

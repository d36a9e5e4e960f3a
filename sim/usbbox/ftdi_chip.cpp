#include "sim/usbbox/ftdi_chip.h"

namespace brenvale::sim {

namespace {

constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeVendor = 0x40;
constexpr std::uint16_t kErasedWord = 0xFFFF;

// Reset request values: the whole port, or one direction's buffer.
constexpr std::uint16_t kResetPort = 0;
constexpr std::uint16_t kPurgeFromHost = 1;
constexpr std::uint16_t kPurgeToHost = 2;

// First status byte: bit 0 is always set, CTS and DSR are high (the box is powered and ready).
constexpr std::uint8_t kStatusLines = 0x01 | 0x10 | 0x20;
// Second status byte: transmitter holding register and transmitter empty.
constexpr std::uint8_t kStatusLine = 0x20 | 0x40;

ControlOutcome Stall() {
  ControlOutcome outcome;
  outcome.stall = true;
  return outcome;
}

// The EEPROM answers every address, wrapping at its size as a real 64-word part does; host
// libraries guess the part's size from where the contents repeat.
std::size_t EepromSlot(std::uint16_t address) { return address % kFtdiEepromWords; }

}  // namespace

FtdiChip::FtdiChip() { m_eeprom.fill(kErasedWord); }

void FtdiChip::PowerUp() {
  const auto eeprom = m_eeprom;
  *this = FtdiChip();
  m_eeprom = eeprom;
}

ControlOutcome FtdiChip::Handle(const ControlRequest& request) {
  if ((request.requestType & kTypeMask) != kTypeVendor) return Stall();
  return request.IsIn() ? HandleIn(request) : HandleOut(request);
}

ControlOutcome FtdiChip::HandleOut(const ControlRequest& request) {
  if (request.length != 0) return Stall();  // no request of the chip carries OUT data
  ControlOutcome outcome;
  switch (request.request) {
    case kReset:
      if (request.value == kResetPort) {
        outcome.purgeToHost = outcome.purgeFromHost = true;
      } else if (request.value == kPurgeFromHost) {
        outcome.purgeFromHost = true;
      } else if (request.value == kPurgeToHost) {
        outcome.purgeToHost = true;
      } else {
        return Stall();
      }
      return outcome;
    case kSetModemControl: SetModemLines(request.value); return outcome;
    case kSetFlowControl: m_flow = request.index & 0xFF00; return outcome;
    case kSetBaudRate:
      m_baudValue = request.value;
      m_baudIndex = request.index;
      return outcome;
    case kSetData: m_data = request.value; return outcome;
    case kSetEventChar: m_eventChar = request.value; return outcome;
    case kSetErrorChar: m_errorChar = request.value; return outcome;
    case kSetLatencyTimer: {
      const auto latency = static_cast<std::uint8_t>(request.value & 0xFF);
      if (latency == 0) return Stall();
      m_latencyMs = latency;
      return outcome;
    }
    case kSetBitMode: m_bitMode = request.value; return outcome;
    case kWriteEeprom: m_eeprom[EepromSlot(request.index)] = request.value; return outcome;
    case kEraseEeprom: m_eeprom.fill(kErasedWord); return outcome;
    default: return Stall();
  }
}

ControlOutcome FtdiChip::HandleIn(const ControlRequest& request) {
  ControlOutcome outcome;
  switch (request.request) {
    case kGetModemStatus: {
      const auto status = ModemStatus();
      outcome.data.assign(status.begin(), status.end());
      break;
    }
    case kGetLatencyTimer: outcome.data = {m_latencyMs}; break;
    case kReadPins: outcome.data = {static_cast<std::uint8_t>(m_modemLines)}; break;
    case kReadEeprom: {
      const std::uint16_t word = m_eeprom[EepromSlot(request.index)];
      outcome.data = {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
      break;
    }
    default: return Stall();
  }
  if (outcome.data.size() > request.length) outcome.data.resize(request.length);
  return outcome;
}

// Low byte: the new levels (bit 0 DTR, bit 1 RTS); high byte: which of the two to change.
void FtdiChip::SetModemLines(std::uint16_t value) {
  const auto levels = static_cast<std::uint8_t>(value & 0x03);
  const auto mask = static_cast<std::uint8_t>((value >> 8) & 0x03);
  m_modemLines = static_cast<std::uint8_t>((m_modemLines & ~mask) | (levels & mask));
}

std::array<std::uint8_t, kFtdiStatusBytes> FtdiChip::ModemStatus() const {
  return {kStatusLines, kStatusLine};
}

}  // namespace brenvale::sim

#include "sim/box_model/box_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
#include <utility>

#include "platform/big_endian.h"
#include "sim/box_model/flash_memory.h"

using namespace brenvale;

namespace brenvale::sim {
namespace {

// Control bytes, answered whether or not a loader runs.
constexpr std::uint8_t kResync = 0xCC;
constexpr std::uint8_t kStatus = 0xFE;
constexpr std::uint8_t kVersionQuery = 0xC0;
constexpr std::uint8_t kIdentityRead = 0xF0;
constexpr std::uint8_t kSetPollNonZero = 0x15;
constexpr std::uint8_t kSetPollZero = 0x14;
constexpr std::uint8_t kPoll = 0x16;
constexpr std::uint8_t kLoaderDownload = 0xE9;

constexpr std::uint8_t kStatusReady = 0x80;
constexpr std::uint8_t kFillReply = 0x80;  // the one byte that follows the fill pattern
constexpr std::array<std::uint8_t, 7> kFillPattern{0x55, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xAA};
constexpr std::uint16_t kBadTag = 0x4C4C;
constexpr std::uint32_t kPageSize = 128;
constexpr std::size_t kIdentityLength = 16;

// Parser states beyond a plain command byte.
constexpr int kNoCommand = -1;
constexpr int kLoaderBody = 0x100;

// Operand bytes of each flash command, or -1 for a byte that is no flash command.
int FlashOperandCount(std::uint8_t b) {
  switch (b) {
    case 'R': case 'X': case 'W': case 'E': return 0;
    case 'B': case 'S': return 1;
    case 'A': return 4;
    case 'D': return static_cast<int>(kPageSize);
    default: return -1;
  }
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

struct BoxModel::State {
  // What one connection (power-up to power-up) knows; the flash and the record outlive it.
  struct Connection {
    std::uint64_t received = 0;
    bool loaderRunning = false;

    // The command whose operands are being collected.
    int command = kNoCommand;
    std::size_t operandsNeeded = 0;
    std::vector<std::uint8_t> operands;
    // The last command bytes, to spot the resync fill pattern.
    std::vector<std::uint8_t> recentBytes;

    std::uint8_t pollReply = 0;
    std::map<char, std::uint64_t> occurrences;  // wide enough for any flood of commands

    bool eraseOpen = false;
    bool writeOpen = false;
    bool sealed = false;
    std::optional<std::uint32_t> pageAddress;
    std::uint32_t sum = 0;
    std::uint32_t unerasedBytes = 0;  // bytes since 'W' that could not be programmed
  };

  explicit State(BoxConfig c) : config(std::move(c)), flash(config.firmwareVersion) {}

  BoxConfig config;
  FlashMemory flash;
  std::deque<std::uint8_t> replies;
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> loader;
  bool loaderRan = false;
  std::vector<std::string> faults;
  std::optional<std::uint16_t> writtenVersion;  // set once a write has ended with 'E'
  Connection link;

  std::size_t Feed(const std::uint8_t* bytes, std::size_t length);
  void Dispatch(std::uint8_t b);
  bool CompletesFillPattern(std::uint8_t b);
  void Expect(int command, std::size_t count);
  void Complete();
  void RunFlashCommand(char letter);
  bool PerformFlashCommand(char letter);
  bool Erase(std::uint8_t block);
  bool SetPage(std::uint32_t address);
  bool WritePage();
  bool Seal(std::uint8_t checksum);
  bool EndWrite();
  std::uint16_t ImageVersion() const;
  std::uint16_t CurrentVersion() const { return writtenVersion.value_or(config.firmwareVersion); }
  bool Misuse(const std::string& what);
  void NoteFault(std::string line);
  void Record(const std::uint8_t* bytes, std::size_t count);
  void TrimRecord();
  bool LinkCut() const {
    return config.faults.cutAfterBytes && link.received >= *config.faults.cutAfterBytes;
  }
  void Reply(std::uint8_t b) { replies.push_back(b); }
  void ReplyVersion();
  void ReplyIdentity();
};

// Takes the next bytes the host sent: a command byte, or as many of the operands being
// collected as are there (a page's 128 in one go), never past the byte where the link is cut.
// Returns how many it took; the caller has checked that the link is not cut yet.
std::size_t BoxModel::State::Feed(const std::uint8_t* bytes, std::size_t length) {
  if (link.command == kNoCommand) {
    Record(bytes, 1);
    ++link.received;
    Dispatch(bytes[0]);
    return 1;
  }
  std::size_t count = std::min(length, link.operandsNeeded - link.operands.size());
  if (config.faults.cutAfterBytes) {
    count = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, *config.faults.cutAfterBytes - link.received));
  }
  Record(bytes, count);
  link.received += count;
  link.operands.insert(link.operands.end(), bytes, bytes + count);
  if (link.operands.size() == link.operandsNeeded) Complete();
  return count;
}

void BoxModel::State::Dispatch(std::uint8_t b) {
  if (CompletesFillPattern(b)) {
    if (!config.faults.noFillReply) Reply(kFillReply);
    return;
  }
  switch (b) {
    case kStatus:
      if (!config.faults.noStatus) Reply(config.faults.status.value_or(kStatusReady));
      return;
    case kVersionQuery: ReplyVersion(); return;
    case kIdentityRead: ReplyIdentity(); return;
    case kSetPollNonZero: link.pollReply = 1; return;
    case kSetPollZero: link.pollReply = 0; return;
    case kPoll: Reply(link.pollReply); return;
    case kLoaderDownload: Expect(kLoaderDownload, 2); return;
    default: break;
  }
  // Flash commands mean something only to a running loader; before it, and for every other
  // byte (0xCC, 0xFF, 0xE0, 0xE1, the rest of the connect sequence), the box does nothing.
  const int operandCount = FlashOperandCount(b);
  if (!link.loaderRunning || operandCount < 0) return;
  if (operandCount == 0) {
    RunFlashCommand(static_cast<char>(b));
  } else {
    Expect(b, static_cast<std::size_t>(operandCount));
  }
}

bool BoxModel::State::CompletesFillPattern(std::uint8_t b) {
  auto& recent = link.recentBytes;
  recent.push_back(b);
  if (recent.size() > kFillPattern.size()) recent.erase(recent.begin());
  if (!std::equal(recent.begin(), recent.end(), kFillPattern.begin(), kFillPattern.end())) {
    return false;
  }
  recent.clear();
  return true;
}

void BoxModel::State::Expect(int command, std::size_t count) {
  link.command = command;
  link.operandsNeeded = count;
  link.operands.clear();
  if (count == 0) Complete();
}

void BoxModel::State::Complete() {
  const int command = link.command;
  link.command = kNoCommand;
  if (command == kLoaderDownload) {
    const std::size_t length = (std::size_t{link.operands[0]} << 8) | link.operands[1];
    Expect(kLoaderBody, length);
  } else if (command == kLoaderBody) {
    loader = link.operands;
    loaderRan = true;
    link.loaderRunning = true;
  } else {
    RunFlashCommand(static_cast<char>(command));
  }
}

void BoxModel::State::RunFlashCommand(char letter) {
  const std::uint64_t occurrence = ++link.occurrences[letter];
  const auto fault = config.faults.command.find(letter);
  if (fault != config.faults.command.end() && fault->second.occurrence > 0 &&
      static_cast<std::uint64_t>(fault->second.occurrence) == occurrence) {
    // An injected fault: the command is not carried out.
    if (fault->second.kind == CommandFault::Kind::Refuse) Reply(fault->second.reply);
    return;
  }
  Reply(PerformFlashCommand(letter) ? kAck : kRefuse);
}

bool BoxModel::State::PerformFlashCommand(char letter) {
  switch (letter) {
    case 'R': link.eraseOpen = true; return true;
    case 'B': return Erase(link.operands[0]);
    case 'X':
      if (!link.eraseOpen) return Misuse("'X' without 'R'");
      link.eraseOpen = false;
      return true;
    case 'W':
      link.writeOpen = true;
      link.sealed = false;
      link.pageAddress.reset();
      link.sum = 0;
      link.unerasedBytes = 0;
      return true;
    case 'A': return SetPage(ReadBigEndian32(link.operands.data()));
    case 'D': return WritePage();
    case 'S': return Seal(link.operands[0]);
    case 'E': return EndWrite();
    default: return false;
  }
}

bool BoxModel::State::Erase(std::uint8_t block) {
  if (!link.eraseOpen) return Misuse("'B' without 'R'");
  if (!flash.EraseBlock(block)) return Misuse("'B' of block " + std::to_string(block));
  return true;
}

bool BoxModel::State::SetPage(std::uint32_t address) {
  if (!link.writeOpen || link.sealed) return Misuse("'A' outside a write");
  if (!FlashMemory::Contains(address, kPageSize)) {
    return Misuse("'A' of page 0x" + Hex(address, 8) + " outside the flash");
  }
  link.pageAddress = address;
  return true;
}

bool BoxModel::State::WritePage() {
  if (!link.writeOpen || link.sealed) return Misuse("'D' outside a write");
  if (!link.pageAddress) return Misuse("'D' before any 'A'");
  const std::uint32_t address = *link.pageAddress;
  if (!FlashMemory::Contains(address, kPageSize)) {
    return Misuse("'D' of page 0x" + Hex(address, 8) + " outside the flash");
  }
  std::uint32_t firstBad = 0;
  const std::uint32_t bad = flash.Program(address, link.operands.data(), kPageSize, firstBad);
  if (bad > 0) {
    link.unerasedBytes += bad;
    NoteFault("page 0x" + Hex(address, 5) + ": " + std::to_string(bad) +
              " bytes not erased, first at 0x" + Hex(firstBad, 5));
  }
  link.sum += std::accumulate(link.operands.begin(), link.operands.end(), std::uint32_t{0});
  link.pageAddress = address + kPageSize;
  return true;
}

bool BoxModel::State::Seal(std::uint8_t checksum) {
  if (!link.writeOpen || link.sealed) return Misuse("'S' outside a write");
  const auto expected = static_cast<std::uint8_t>(~link.sum);
  if (checksum != expected) {
    return Misuse("'S' checksum 0x" + Hex(checksum, 2) + ", expected 0x" + Hex(expected, 2));
  }
  // A write over flash that was not erased left other bytes than the host sent: refuse it.
  if (link.unerasedBytes > 0) return false;
  link.sealed = true;
  return true;
}

bool BoxModel::State::EndWrite() {
  if (!link.sealed) return Misuse("'E' without an accepted 'S'");
  // The new firmware starts: the loader is gone and the version is the image's.
  writtenVersion = config.faults.versionAfterWrite.value_or(ImageVersion());
  link.loaderRunning = false;
  link.writeOpen = false;
  link.sealed = false;
  link.eraseOpen = false;
  return true;
}

std::uint16_t BoxModel::State::ImageVersion() const {
  const std::uint32_t word = ReadBigEndian32(&flash.Bytes()[kImageVersionAddress]);
  // An image without its tag does not run; the box is left reporting no version at all.
  if (word >> 16 != kVersionTag) return 0x0000;
  return static_cast<std::uint16_t>(word);
}

bool BoxModel::State::Misuse(const std::string& what) {
  NoteFault(what);
  return false;
}

// A host that floods the box with nonsense must not make the record grow without end.
void BoxModel::State::NoteFault(std::string line) {
  if (faults.size() < kFlashFaultLimit) faults.push_back(std::move(line));
}

// The record keeps from kReceivedRecordLimit to about twice that many bytes and drops the
// oldest in one go, so that each byte costs constant time; BytesReceived trims it to the limit.
void BoxModel::State::Record(const std::uint8_t* bytes, std::size_t count) {
  if (!config.recordReceived) return;
  received.insert(received.end(), bytes, bytes + count);
  if (received.size() >= 2 * kReceivedRecordLimit) TrimRecord();
}

void BoxModel::State::TrimRecord() {
  if (received.size() <= kReceivedRecordLimit) return;
  received.erase(received.begin(),
                 received.end() - static_cast<std::ptrdiff_t>(kReceivedRecordLimit));
}

void BoxModel::State::ReplyVersion() {
  const std::uint16_t tag = config.faults.badTag ? kBadTag : kVersionTag;
  const std::uint16_t version = CurrentVersion();
  Reply(static_cast<std::uint8_t>(tag >> 8));
  Reply(static_cast<std::uint8_t>(tag));
  Reply(static_cast<std::uint8_t>(version >> 8));
  Reply(static_cast<std::uint8_t>(version));
}

void BoxModel::State::ReplyIdentity() {
  for (std::size_t i = 0; i < kIdentityLength; ++i) {
    Reply(i < config.identity.size() ? static_cast<std::uint8_t>(config.identity[i]) : 0);
  }
}

// Built out of line: a defaulted BoxConfig argument trips GCC 12's uninitialised-use warning.
BoxModel::BoxModel() : BoxModel(BoxConfig()) {}

BoxModel::BoxModel(BoxConfig config) : m_state(std::make_unique<State>(std::move(config))) {}

BoxModel::~BoxModel() = default;

void BoxModel::PowerUp() {
  m_state->link = State::Connection{};
  m_state->replies.clear();
}

std::size_t BoxModel::HostWrite(const std::uint8_t* bytes, std::size_t length) {
  State& s = *m_state;
  std::size_t taken = 0;
  while (taken < length && !s.LinkCut()) taken += s.Feed(bytes + taken, length - taken);
  // Whatever the box had not yet sent when the link went down is lost.
  if (s.LinkCut()) s.replies.clear();
  return taken;
}

std::size_t BoxModel::ReplyAvailable() const { return m_state->replies.size(); }

std::size_t BoxModel::TakeReply(std::uint8_t* buffer, std::size_t maxLength) {
  auto& replies = m_state->replies;
  const std::size_t count = std::min(maxLength, replies.size());
  std::copy_n(replies.begin(), count, buffer);
  replies.erase(replies.begin(), replies.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

bool BoxModel::IsCut() const { return m_state->LinkCut(); }

const std::vector<std::uint8_t>& BoxModel::Flash() const { return m_state->flash.Bytes(); }

std::vector<std::uint8_t>& BoxModel::MutableFlash() { return m_state->flash.MutableBytes(); }

const std::vector<std::uint8_t>& BoxModel::LoaderReceived() const { return m_state->loader; }

bool BoxModel::LoaderRan() const { return m_state->loaderRan; }

const std::vector<std::uint8_t>& BoxModel::BytesReceived() const {
  m_state->TrimRecord();
  return m_state->received;
}

const std::vector<std::string>& BoxModel::FlashFaults() const { return m_state->faults; }

std::uint16_t BoxModel::FirmwareVersion() const { return m_state->CurrentVersion(); }

BoxConfig& BoxModel::Config() { return m_state->config; }

}  // namespace brenvale::sim

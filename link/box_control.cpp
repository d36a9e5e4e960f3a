#include "link/box_control.h"

#include <algorithm>
#include <cstring>

#include "link/link_primitives.h"
#include "platform/error.h"
#include "platform/deadline.h"
#include "transport/driver_table.h"

namespace brenvale {

namespace {

void DoNothing() {}

void SendStatus83Pattern() {
  (void)DrvWrite(kStatus83Pattern, sizeof kStatus83Pattern);  // the count is not checked
}

using Hook = void (*)();
Hook g_status83Hook = &DoNothing;
std::uint32_t g_storedVersion = 0;
std::uint8_t g_boxIdentity[kBoxIdentityLength] = {};
std::uint32_t g_pollTime = 0;

// Sends cmd once and polls with 0x16 (1 ms apart, 100 ms at most) until stop(reply) holds.
// Returns true when the box answered, false when the polls gave up.
template <typename StopWhen>
bool SendAndPoll(std::uint8_t cmd, StopWhen stop, std::uint32_t* vainTime) {
  TxPutByte(cmd);
  TxFlush();
  if (vainTime != nullptr) *vainTime = 0;
  const Stopwatch watch;
  for (;;) {
    SendByte(kCmdPoll);
    if (stop(ReceiveByte(kReplyTimeoutMs))) return true;
    SleepMs(1);
    // One reading serves both, so a vain wait always records 100 ms or more.
    const std::uint32_t elapsed = watch.Elapsed();
    if (vainTime != nullptr) *vainTime = elapsed;
    if (elapsed >= kPollGiveUpMs) return false;
  }
}

// After a 0xFE has gone out: polls for its status byte until it arrives (true) or limitMs pass
// (false), calling idle (when given) between the polls. Does not sleep.
bool AwaitStatusByte(std::uint32_t limitMs, IdleRoutine idle, std::uint8_t* status) {
  const Deadline deadline(limitMs);
  for (;;) {
    if (deadline.IsExpired()) return false;
    if (idle != nullptr) idle();
    if (DrvReadAvailable(status, 1) == 1) return true;
  }
}

}  // namespace

std::uint32_t SpreadVersionDigits(std::uint16_t digits) {
  return (std::uint32_t{digits & 0xF000u} << 12) | (std::uint32_t{digits & 0x0F00u} << 8) |
         (std::uint32_t{digits & 0x00F0u} << 4) | std::uint32_t{digits & 0x000Fu};
}

void LinkStart(bool sendPatternOn83) {
  KeepExitStepsAheadOfStaticDestructors();
  g_status83Hook = sendPatternOn83 ? &SendStatus83Pattern : &DoNothing;
  TxReset();
  DrvOpen();
  TxReserve(kLinkReservation);
}

void LinkEnd() {
  if (!DrvIsOpen()) return;
  TxRelease();
  DrvClose();
}

bool PollStatus(std::uint8_t* status) {
  if (DrvWrite(&kCmdStatus, 1) != 1) return false;
  return AwaitStatusByte(kPollStatusTimeoutMs, nullptr, status);
}

bool Resync() {
  DrvPurge();
  (void)DrvWrite(&kCmdResync, 1);
  std::uint8_t status = 0;
  if (!PollStatus(&status)) return false;
  if (status == kStatusReady) return true;
  if (status == kStatusWantsAnswer) {
    SendByte(kCmdStatusAnswer);
    return true;
  }
  try {
    (void)DrvWrite(kFillPattern, sizeof kFillPattern);
    (void)ReceiveByte(kReplyTimeoutMs);
    return true;  // whatever the byte is
  } catch (...) {
    return false;
  }
}

std::uint32_t Connect() {
  LinkStart(false);
  if (!Resync()) throw CError(eNoResync);
  for (std::uint8_t b : kConnectSequence) SendByte(b);
  const std::uint32_t word = ReceiveLong();
  if ((word >> 16) != kVersionTag) throw CError(eBadReply);
  return word;
}

void QueryVersion() {
  g_storedVersion = 0;
  SendByte(kCmdVersion);
  const std::uint32_t word = ReceiveLong();
  if ((word >> 16) != kVersionTag) throw CError(eBadReply);
  const auto digits = static_cast<std::uint16_t>(word);
  g_storedVersion = SpreadVersionDigits(digits);
  if (digits < kLowestAcceptedVersion) throw CError(eVersion);
}

void CheckStatus(std::uint8_t status) {
  if (status == kStatusReady || status == kStatusWantsAnswer) return;
  if (status == kStatusTimedOut) throw CError(eTimeout);
  DrvPurge();
  if (status == kStatusFault) {
    g_status83Hook();
    throw CError(eBoxFault);
  }
  throw CError(eBadReply);
}

void QueryStatus() {
  SendByte(kCmdStatus);
  CheckStatus(ReceiveByte(kReplyTimeoutMs));
}

void WaitStatus(std::uint32_t limitMs, IdleRoutine idle) {
  if (DrvWrite(&kCmdStatus, 1) != 1) throw CError(eWriteFailed);
  std::uint8_t status = 0;
  if (!AwaitStatusByte(limitMs, idle, &status)) throw CError(eStatusTimeout);
  CheckStatus(status);
}

std::uint32_t GetVersion() { return g_storedVersion; }

std::uint32_t ReadBoxIdentity() {
  std::memset(g_boxIdentity, 0, sizeof g_boxIdentity);
  SendByte(kCmdIdentity);
  ReadRaw(g_boxIdentity, kBoxIdentityLength, kReplyTimeoutMs);
  std::uint8_t* end = g_boxIdentity + kBoxIdentityLength;
  std::uint8_t* zero = std::find(g_boxIdentity, end, std::uint8_t{0});
  if (zero != end) return static_cast<std::uint32_t>(zero - g_boxIdentity);
  // No terminator among the 16 bytes: the text is made empty so that it stays terminated.
  g_boxIdentity[0] = 0;
  return kBoxIdentityLength;
}

const std::uint8_t* GetBoxIdentity() { return g_boxIdentity; }

void SendAndPollNonZero() {
  if (SendAndPoll(kCmdWaitNonZero, [](std::uint8_t r) { return r != 0; }, &g_pollTime)) {
    g_pollTime = 0;
  }
}

void SendAndPollZero() {
  (void)SendAndPoll(kCmdWaitZero, [](std::uint8_t r) { return r == 0; }, nullptr);
}

void BracketedPollNonZero() {
  TxPutByte(kCmdBracketOpen);
  SendAndPollNonZero();
  TxPutByte(kCmdBracketClose);
  TxFlush();
}

void BracketedPollZero() {
  TxPutByte(kCmdBracketOpen);
  SendAndPollZero();
  TxPutByte(kCmdBracketClose);
  TxFlush();
}

std::uint32_t GetPollTime() { return g_pollTime; }

}  // namespace brenvale

#include "link/box_control.h"

#include <algorithm>
#include <cstring>

#include "link/link_primitives.h"
#include "platform/deadline.h"
#include "platform/error.h"
#include "platform/wait.h"
#include "transport/driver_table.h"

namespace brenvale {

constinit BoxControlState g_boxControl;

namespace {

// Sends cmd once and polls with 0x16 (1 ms apart) until stop(reply) holds or 100 ms have passed.
// Returns true when the box answered, false when the polls gave up; a vain wait is recorded in
// vainTime (when given) as the milliseconds it took, 100 or more.
template <typename StopWhen>
bool SendAndPoll(std::uint8_t cmd, StopWhen stop, std::uint32_t* vainTime) {
  TxPutByte(cmd);
  TxFlush();
  if (vainTime != nullptr) *vainTime = 0;
  // The stopwatch starts first, so a vain wait never records less than the deadline allowed.
  const Stopwatch watch(g_boxControl.clock);
  const Deadline giveUp(kPollGiveUpMs - 1, g_boxControl.clock);  // expired once 100 ms passed
  const auto answered = [&] {
    SendByte(kCmdPoll);
    return stop(ReceiveByte(kReplyTimeoutMs));
  };
  if (WaitUntil(giveUp, answered, SleepPause{1})) return true;
  if (vainTime != nullptr) *vainTime = watch.Elapsed();
  return false;
}

// After a 0xFE has gone out: polls for its status byte until it arrives (true) or limitMs pass
// (false), calling idle (when given) before each look. Does not sleep.
bool AwaitStatusByte(std::uint32_t limitMs, IdleRoutine idle, std::uint8_t* status) {
  const Deadline deadline(limitMs, g_boxControl.clock);
  const auto arrived = [&] {
    if (idle != nullptr) idle();
    return DrvReadAvailable(status, 1) == 1;
  };
  return WaitUntil(deadline, arrived, NoPause{});
}

}  // namespace

void IgnoreStatus83() {}

void SendStatus83Pattern() {
  (void)DrvWrite(kStatus83Pattern, sizeof kStatus83Pattern);  // the count is not checked
}

std::uint32_t SpreadVersionDigits(std::uint16_t digits) {
  return (std::uint32_t{digits & 0xF000u} << 12) | (std::uint32_t{digits & 0x0F00u} << 8) |
         (std::uint32_t{digits & 0x00F0u} << 4) | std::uint32_t{digits & 0x000Fu};
}

void LinkStart(bool sendPatternOn83) {
  g_boxControl.status83Hook = sendPatternOn83 ? &SendStatus83Pattern : &IgnoreStatus83;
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
  g_boxControl.storedVersion = 0;
  SendByte(kCmdVersion);
  const std::uint32_t word = ReceiveLong();
  if ((word >> 16) != kVersionTag) throw CError(eBadReply);
  const auto digits = static_cast<std::uint16_t>(word);
  g_boxControl.storedVersion = SpreadVersionDigits(digits);
  if (digits < kLowestAcceptedVersion) throw CError(eVersion);
}

void CheckStatus(std::uint8_t status) {
  if (status == kStatusReady || status == kStatusWantsAnswer) return;
  if (status == kStatusTimedOut) throw CError(eTimeout);
  DrvPurge();
  if (status == kStatusFault) {
    g_boxControl.status83Hook();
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

std::uint32_t GetVersion() { return g_boxControl.storedVersion; }

std::uint32_t ReadBoxIdentity() {
  std::uint8_t* identity = g_boxControl.boxIdentity;
  std::memset(identity, 0, kBoxIdentityLength);
  SendByte(kCmdIdentity);
  ReadRaw(identity, kBoxIdentityLength, kReplyTimeoutMs);
  std::uint8_t* end = identity + kBoxIdentityLength;
  std::uint8_t* zero = std::find(identity, end, std::uint8_t{0});
  if (zero != end) return static_cast<std::uint32_t>(zero - identity);
  // No terminator among the 16 bytes: the text is made empty so that it stays terminated.
  identity[0] = 0;
  return kBoxIdentityLength;
}

const std::uint8_t* GetBoxIdentity() { return g_boxControl.boxIdentity; }

void SendAndPollNonZero() {
  // An answered poll leaves the poll time at the 0 that SendAndPoll starts it with.
  (void)SendAndPoll(kCmdWaitNonZero, [](std::uint8_t r) { return r != 0; },
                    &g_boxControl.pollTime);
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

std::uint32_t GetPollTime() { return g_boxControl.pollTime; }

}  // namespace brenvale

// The box's control commands: start and end of a link, resync, status, the connect sequence, the
// version query, the identity read and the 0x16 polls. Free functions over the one process-wide
// link and g_boxControl; failures raise CError unless a boolean result is given.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace brenvale {

// Command bytes.
inline constexpr std::uint8_t kCmdResync = 0xCC;
inline constexpr std::uint8_t kCmdStatus = 0xFE;
inline constexpr std::uint8_t kCmdStatusAnswer = 0xFF;
inline constexpr std::uint8_t kCmdVersion = 0xC0;
inline constexpr std::uint8_t kCmdIdentity = 0xF0;
inline constexpr std::uint8_t kCmdWaitNonZero = 0x15;
inline constexpr std::uint8_t kCmdWaitZero = 0x14;
inline constexpr std::uint8_t kCmdPoll = 0x16;
inline constexpr std::uint8_t kCmdBracketOpen = 0xE1;
inline constexpr std::uint8_t kCmdBracketClose = 0xE0;

// Status bytes.
inline constexpr std::uint8_t kStatusReady = 0x80;
inline constexpr std::uint8_t kStatusWantsAnswer = 0x81;  // ready once it has received 0xFF
inline constexpr std::uint8_t kStatusTimedOut = 0x82;
inline constexpr std::uint8_t kStatusFault = 0x83;

inline constexpr std::uint8_t kStatus83Pattern[9] = {0xFE, 0x55, 0x55, 0x55, 0xAA,
                                                     0xAA, 0xAA, 0xAA, 0x29};
inline constexpr std::uint8_t kFillPattern[7] = {0x55, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xAA};
inline constexpr std::uint8_t kConnectSequence[10] = {0xE1, 0xE2, 0x00, 0x00, 0x00,
                                                      0x00, 0x15, 0xCF, 0x25, 0xC0};

// Version word: tag 'LK' in the high half, four 4-bit digits in the low half.
inline constexpr std::uint16_t kVersionTag = 0x4C4B;
inline constexpr std::uint16_t kLowestAcceptedVersion = 0x2001;
inline constexpr std::uint32_t kBoxIdentityLength = 16;

// Time limits in milliseconds.
inline constexpr std::uint32_t kPollStatusTimeoutMs = 500;
inline constexpr std::uint32_t kReplyTimeoutMs = 1000;
inline constexpr std::uint32_t kPollGiveUpMs = 100;

// The four digits of a version's low half, one per byte: 0x2105 gives 0x02010005.
std::uint32_t SpreadVersionDigits(std::uint16_t digits);

// The two status-0x83 hooks that LinkStart chooses between: nothing, or the status-0x83 pattern
// in one write whose count is not checked.
void IgnoreStatus83();
void SendStatus83Pattern();

// What the box control commands keep between calls, besides the link itself.
struct BoxControlState {
  using Hook = void (*)();
  Hook status83Hook = &IgnoreStatus83;  // run by CheckStatus on status 0x83; chosen by LinkStart
  std::uint32_t storedVersion = 0;  // digit-spread version of the last QueryVersion
  std::uint8_t boxIdentity[kBoxIdentityLength] = {};  // the text ReadBoxIdentity read
  std::uint32_t pollTime = 0;  // ms the last SendAndPollNonZero waited in vain; 0 when answered
  ClockSource clock = &ClockMs;  // what the status waits and the 0x16 polls are timed by
};

// The process's one box control state, used by the worker that runs the update.
extern BoxControlState g_boxControl;

// Update path.
void LinkStart(bool sendPatternOn83);
void LinkEnd();
bool Resync();
bool PollStatus(std::uint8_t* status);
std::uint32_t Connect();
void QueryVersion();

// Offered besides.
void CheckStatus(std::uint8_t status);
void QueryStatus();
using IdleRoutine = void (*)();
void WaitStatus(std::uint32_t limitMs, IdleRoutine idle);
std::uint32_t GetVersion();
std::uint32_t ReadBoxIdentity();
const std::uint8_t* GetBoxIdentity();
void SendAndPollNonZero();
void SendAndPollZero();
void BracketedPollNonZero();
void BracketedPollZero();
std::uint32_t GetPollTime();

}  // namespace brenvale

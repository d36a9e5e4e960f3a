// What a failure's first line (the string-table text) is followed by: the underlying cause, what
// it means, and what to do next. The console prints it on standard error, the window shows it as
// its error box's details.
#pragma once

#include <cstdint>
#include <string>

#include "app/transport_choice.h"
#include "platform/error.h"

namespace brenvale {

struct FailureContext {
  TransportChoice transport = TransportChoice::kD2xx;
  std::string serial;    // --serial, empty when not given
  std::string endpoint;  // the TCP endpoint as "HOST:PORT"
  bool eraseBegun = false;
  bool writeBegun = false;  // a refused start then means the write's, not the erase's
  std::uint32_t imageVersionWord = 0;  // 0 when the image carries none
  std::uint32_t reportedVersion = 0;   // the box's version after the write (digits spread)
};

// The version digits of a version word's low half as "2.0.0.1".
std::string FormatVersionDigits(std::uint16_t digits);
// The same from the spread form the link keeps (0x02000001).
std::uint16_t GatherVersionDigits(std::uint32_t spread);

// Lines beneath a CError's first line, each ending in '\n' and indented by two blanks.
std::string ExplainError(const CError& error, const FailureContext& context);
// Lines beneath a refused flash step's first line.
std::string ExplainStep(const CStepError& error, const FailureContext& context);

// The line that follows every failure once the erase has begun.
inline constexpr char kNoFirmwareHint[] =
    "the box holds no firmware now; run brenvale-cli update again";

}  // namespace brenvale

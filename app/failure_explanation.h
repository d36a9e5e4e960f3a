// What a failure's first line (the string-table text) is followed by: the underlying cause, what
// it means, and what to do next. The console prints it on standard error, the window shows it as
// its error box's details. Both get the same facts; where the next step differs, each is told it
// in its own words: the console its commands and options, the window its controls.
#pragma once

#include <cstdint>
#include <string>

#include "link/flash_programmer.h"
#include "platform/error.h"
#include "transport/transport_rows.h"

namespace brenvale {

// Who shows the explanation.
enum class FrontEnd {
  kConsole,  // lines indented by two blanks beneath the message; next steps as commands
  kWindow,   // the message box's details: plain lines; next steps as the window's controls
};

struct FailureContext {
  FrontEnd frontEnd = FrontEnd::kConsole;
  const TransportRow* transport = FindTransport("d2xx");  // null: auto-detection found none
  std::string box;       // the box named for that transport (--serial, --port), empty when none
  std::string endpoint;  // the TCP endpoint as "HOST:PORT"
  bool connected = false;  // the box answered the connect
  FlashMilestones milestones;  // what the box acknowledged of the erase and the write
  std::uint32_t imageVersionWord = 0;  // 0 when the image carries none
  std::uint32_t reportedVersion = 0;   // the box's version after the write (digits spread)
};

// The version digits of a version word's low half as "2.0.0.1".
std::string FormatVersionDigits(std::uint16_t digits);
// The same from the spread form the link keeps (0x02000001).
std::uint16_t GatherVersionDigits(std::uint32_t spread);

// Whether a box server that serves another client turned the connection away (it takes a
// second client and closes the connection at once): the box is busy, not absent or silent.
bool BoxTurnedTheConnectionAway(const CError& error, const FailureContext& context);

// Lines beneath a CError's first line, each ending in '\n'; for the console indented by two
// blanks.
std::string ExplainError(const CError& error, const FailureContext& context);
// Lines beneath a refused flash step's first line.
std::string ExplainStep(const CStepError& error, const FailureContext& context);

// The line that ends every failure once the box was reached: what its flash holds now. The
// console's words; the window says "press Retry" where these name a command.
inline constexpr char kUntouchedFirmwareLine[] = "the box's firmware was not touched";
inline constexpr char kMaybeNoFirmwareLine[] =
    "the box may hold no firmware (it stopped answering during the first block erase); run "
    "brenvale-cli update again";
inline constexpr char kNoFirmwareHint[] =
    "the box holds no firmware now; run brenvale-cli update again";
inline constexpr char kWrittenButRefusedLine[] =
    "the whole image was written, but the box failed the check after the write and may not "
    "start it; run brenvale-cli update again";

inline constexpr char kMaybeNoFirmwareWindowLine[] =
    "the box may hold no firmware (it stopped answering during the first block erase); press "
    "Retry to update it again";
inline constexpr char kNoFirmwareWindowHint[] =
    "the box holds no firmware now; press Retry to update it again";
inline constexpr char kWrittenButRefusedWindowLine[] =
    "the whole image was written, but the box failed the check after the write and may not "
    "start it; press Retry to update it again";

// The box's rule for the version it reports after the write, as the messages say it.
inline constexpr char kVersionRuleText[] = "must be above 2.0.0.0 and tagged LK";

}  // namespace brenvale

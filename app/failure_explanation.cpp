#include "app/failure_explanation.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/update_result.h"
#include "platform/printable_text.h"
#include "transport/box_list.h"
#include "transport/tcp_driver.h"
#include "transport/winusb_driver.h"

namespace brenvale {

namespace {

// One line of the explanation; the front end's layout is applied once it is whole.
std::string Line(const std::string& text) { return text + "\n"; }

bool ForWindow(const FailureContext& context) { return context.frontEnd == FrontEnd::kWindow; }

// The words each front end has for the same next step.
std::string Say(const FailureContext& context, const char* console, const char* window) {
  return ForWindow(context) ? window : console;
}

// How a line that asks the user to try again ends.
std::string Retry(const FailureContext& context) { return Say(context, "retry", "press Retry"); }

// The console's lines are indented beneath the message; the window's details stand on their own.
std::string Laid(const std::string& lines, const FailureContext& context) {
  if (ForWindow(context)) return lines;
  std::string indented;
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    const std::size_t next = end == std::string::npos ? lines.size() : end + 1;
    indented += "  " + lines.substr(start, next - start);
    start = next;
  }
  return indented;
}

// The boxes in the list that may be chosen (not held by another program), named as the command
// line names them.
std::string UsableNames(const BoxList& list) {
  std::string names;
  for (const BoxListEntry& box : list.boxes) {
    if (box.state == BoxState::kHeld) continue;
    names += (names.empty() ? "" : ", ") + PrintableText(box.choice.empty() ? box.description
                                                                            : box.choice);
  }
  return names;
}

// The boxes in the list in the given state, named as the command line names them.
std::string NamesOf(const BoxList& list, BoxState state) {
  std::string names;
  for (const BoxListEntry& box : list.boxes) {
    if (box.state != state) continue;
    names += (names.empty() ? "" : ", ") + PrintableText(box.choice.empty() ? box.description
                                                                            : box.choice);
  }
  return names;
}

std::size_t CountState(const BoxList& list, BoxState state) {
  std::size_t count = 0;
  for (const BoxListEntry& box : list.boxes) count += box.state == state ? 1 : 0;
  return count;
}

// The row's boxes as a listing that opens them for a moment to tell free from held; it writes to
// no device. A run that named its box (an update --all child, or a user's choice) opens no other: a sibling
// may be opening its own box that moment, and a brief open of it would make that fail.
BoxList ListOf(const TransportRow& row, const FailureContext& context) {
  ListScope scope;
  scope.probe = context.box.empty();
  return ListBoxes(scope, &row);
}

// The lines every transport gives alike: several boxes and no choice, a chosen box that is not
// there. Empty when neither applies.
std::string ChoiceLine(const TransportRow& row, const CError& error, const FailureContext& context,
                       const BoxList& list, std::size_t usable) {
  if (error.GetCode() == eBoxNotUnique && !context.box.empty()) {
    return Line("more than one device carries the " + std::string(row.boxWord) + " " +
                PrintableText(context.box) + "; unplug all but the one to update");
  }
  if (error.GetCode() == eBoxNotUnique || (context.box.empty() && usable > 1)) {
    return Line("several boxes are attached (" + UsableNames(list) + "); " +
                (ForWindow(context) ? std::string("pick one in the Box list and press Retry")
                                    : "choose one with " + std::string(row.boxOption) + " " +
                                          row.boxValue + ", or update all with update --all"));
  }
  if (!context.box.empty() && error.GetCode() == eBoxNotFound &&
      error.GetCause() == ECause::eNone) {
    const std::string known = UsableNames(list);
    return Line("no box with " + std::string(row.boxWord) + " " + PrintableText(context.box) +
                " is attached" + (known.empty() ? "" : " (attached: " + known + ")") + "; " +
                Say(context, "run brenvale-cli list", "pick one in the Box list and press Retry"));
  }
  return {};
}

constexpr char kPermissionHint[] =
    "no permission to open the box's USB device: install the udev rule (cp "
    "70-brenvale.rules /etc/udev/rules.d/ && udevadm control --reload && udevadm trigger, then "
    "re-plug the box) or add yourself to the group plugdev (and log in again)";
constexpr char kPermissionWindowHint[] =
    "no permission to open the box's USB device: install Brenvale's udev rule 70-brenvale.rules "
    "(its package does) or have yourself added to the group plugdev and log in again; then plug "
    "the box in again and press Retry";

std::string PermissionLine(const FailureContext& context) {
  return Line(Say(context, kPermissionHint, kPermissionWindowHint));
}

// No box on the transport: the console's list shows one once it is plugged in, as does the
// window's Box line.
std::string NoBoxLine(const FailureContext& context, const std::string& where) {
  return Line("no box is attached" + where + "; check the USB cable, then " +
              Say(context, "run brenvale-cli list",
                  "press Retry once the Box line shows the box"));
}

// The list's own failure is news only when the error named no cause of its own.
std::string ListProblems(const CError& error, const BoxList& list) {
  std::string lines;
  if (error.GetCause() != ECause::eNone) return lines;
  for (const std::string& problem : list.problems) lines += Line(PrintableText(problem));
  return lines;
}

// Why the D2XX driver found no box, several boxes, or a box it could not open, told apart by
// a look at the device list.
std::string ExplainD2xxOpen(const TransportRow& row, const CError& error,
                            const FailureContext& context) {
  const BoxList list = ListOf(row, context);
  const std::string lines = ListProblems(error, list);
  if (const std::string choice =
          ChoiceLine(row, error, context, list, CountState(list, BoxState::kFree));
      !choice.empty()) {
    return lines + choice;
  }
  if (error.GetCode() == eDriverSetup) {
    return lines + Line("the box was found but its USB chip could not be set up; unplug it, "
                        "plug it in again and " + Retry(context));
  }
  if (CountBoxesWithoutPermission() > 0) return lines + PermissionLine(context);
  // The named box is listed but does not open: another program holds it. (A run that named its
  // box lists without opening, so the list cannot tell.)
  const bool namedBoxHeld = !context.box.empty() && error.GetCause() == ECause::eD2xxStatus &&
                            error.GetCall() != nullptr && std::string_view(error.GetCall()) == "FT_Open";
  if (namedBoxHeld || CountState(list, BoxState::kHeld) > 0) {
    return lines + Line("the box " + (namedBoxHeld ? PrintableText(context.box)
                                                   : NamesOf(list, BoxState::kHeld)) +
                        " is held by another program; close that program (or unplug the box "
                        "and plug it in again) and " + Retry(context));
  }
  if (!list.problems.empty()) return lines;
  return lines + NoBoxLine(context, "");
}

// The bulk-USB driver's failures: the library, the device list, the device file, the interface
// and its endpoints.
std::string ExplainWinUsbOpen(const TransportRow& row, const CError& error,
                              const FailureContext& context) {
  const BoxList list = ListOf(row, context);
  const std::string lines = ListProblems(error, list);
  if (const std::string choice =
          ChoiceLine(row, error, context, list, CountState(list, BoxState::kPresent));
      !choice.empty()) {
    return lines + choice;
  }
  const bool errnoCause = error.GetCause() == ECause::eErrno;
  if (errnoCause && (error.GetDetail() == EACCES || error.GetDetail() == EPERM)) {
    return lines + PermissionLine(context);
  }
  if (errnoCause && error.GetDetail() == EBUSY) {
    return lines + Line("the box is held by another program; close that program (or unplug the "
                        "box and plug it in again) and " + Retry(context));
  }
  if (error.GetCode() == eDriverOpen && error.GetCall() != nullptr) {
    return lines + Line(std::string("the bulk-USB library ") + kWinUsbLibraryName +
                        " cannot be loaded; reinstall Brenvale");
  }
  if (error.GetCode() == eDriverSetup && error.GetCause() == ECause::eNone) {
    if (error.GetCall() != nullptr) {
      return lines + Line(std::string("the bulk-USB library ") + kWinUsbLibraryName +
                          " is incomplete; reinstall Brenvale");
    }
    return lines + Line("cause: the device's interface has no bulk OUT and bulk IN endpoint "
                        "pair") +
           Line("the device on the box's USB ID is not a box this program can update over bulk "
                "USB; " + Say(context, "try --transport d2xx", "pick its D2XX entry in the Box list"));
  }
  if (error.GetCode() == eDriverSetup || error.GetCode() == eBoxNotFound) {
    return lines + Line("the box's bulk-USB interface could not be opened or set up; unplug "
                        "the box, plug it in again and " + Retry(context));
  }
  if (!list.problems.empty()) return lines;
  return lines + NoBoxLine(context, " on its bulk-USB interface");
}

std::string BusyLine(const FailureContext& context) {
  return Line("the box at " + context.endpoint + " took the connection and closed it at once: it "
              "is serving another client; wait until that update has ended, then " +
              Retry(context));
}

std::string ExplainTcpOpen(const TransportRow& /*row*/, const CError& error,
                           const FailureContext& context) {
  if (BoxTurnedTheConnectionAway(error, context)) return BusyLine(context);
  return Line("the box at " + context.endpoint + " does not take a connection; " +
              Say(context,
                  "is the box (or brenvale-boxsim) running there? Choose another with --host "
                  "HOST[:PORT]",
                  "is the box (or the box simulator) running there? Start it and press Retry, or "
                  "pick another with Network box\u2026 in the Box list"));
}

// Each transport's hint, by the row's name: a new transport adds its line here.
struct OpenHint {
  const char* transport;
  std::string (*explain)(const TransportRow& row, const CError& error,
                         const FailureContext& context);
};
constexpr OpenHint kOpenHints[] = {
    {"winusb", &ExplainWinUsbOpen},
    {"d2xx", &ExplainD2xxOpen},
    {"tcp", &ExplainTcpOpen},
};

std::string ExplainOpen(const CError& error, const FailureContext& context) {
  if (context.transport == nullptr) {
    return Line("no transport reached a box (tried " + TransportTitlesInOrder() + " in turn); " +
                Say(context, "run brenvale-cli list, or name one with --transport",
                    "pick a box in the Box list and press Retry"));
  }
  for (const OpenHint& hint : kOpenHints) {
    if (std::string_view(hint.transport) == context.transport->name) {
      return hint.explain(*context.transport, error, context);
    }
  }
  return Line(std::string("the box could not be reached over ") + context.transport->title);
}

// A box that "stopped answering" may have stopped because its transport failed in a call that
// reports by its count (a write, a look at what has arrived): that failure is the cause.
std::optional<CError> KeptFailure(const CError& error, const FailureContext& context) {
  const EError code = error.GetCode();
  const bool silence = code == eTimeout || code == eNetReceive || code == eStatusTimeout ||
                       code == eNoResync || code == eWriteFailed || code == eBadReply;
  if (!silence || context.transport == nullptr) return std::nullopt;
  return context.transport->lastFailure();
}

bool IsOpenFailure(EError code) {
  return code == eDriverOpen || code == eBoxNotUnique || code == eBoxNotFound ||
         code == eDriverSetup || code == eNetConnect;
}

// What the box's flash holds, told by what the box acknowledged before the failure. A refused
// block erase erased nothing; a box that fell silent during the first one may have begun it.
std::string FirmwareStateLine(const FailureContext& context, bool eraseRefused) {
  const FlashMilestones& milestones = context.milestones;
  if (milestones.writeSealed) {
    return Line(Say(context, kWrittenButRefusedLine, kWrittenButRefusedWindowLine));
  }
  if (milestones.blocksErased > 0) return Line(Say(context, kNoFirmwareHint, kNoFirmwareWindowHint));
  if (milestones.eraseStarted && !eraseRefused) {
    return Line(Say(context, kMaybeNoFirmwareLine, kMaybeNoFirmwareWindowLine));
  }
  return Line(kUntouchedFirmwareLine);
}

std::string VersionLine(const FailureContext& context) {
  const std::uint16_t reported = GatherVersionDigits(context.reportedVersion);
  std::string line = "the box reports version " + FormatVersionDigits(reported) +
                     " after the write; it " + kVersionRuleText;
  const auto carried = static_cast<std::uint16_t>(context.imageVersionWord);
  if (context.imageVersionWord != 0 && carried != reported) {
    line += " (the image carries " + FormatVersionDigits(carried) + ")";
  }
  return Line(line);
}

}  // namespace

bool BoxTurnedTheConnectionAway(const CError& error, const FailureContext& context) {
  if (context.transport == nullptr || std::string_view(context.transport->name) != "tcp") {
    return false;
  }
  // Reset while the connection was being made, or closed before the box answered the connect.
  if (error.GetCode() == eNetConnect) {
    return error.GetCause() == ECause::eErrno && error.GetDetail() == ECONNRESET;
  }
  return !context.connected && TcpConnectionClosedByPeer() &&
         (error.GetCode() == eNetReceive || error.GetCode() == eTimeout ||
          error.GetCode() == eNoResync);
}

std::string FormatVersionDigits(std::uint16_t digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%X.%X.%X.%X", (digits >> 12) & 0xF, (digits >> 8) & 0xF,
                (digits >> 4) & 0xF, digits & 0xF);
  return text;
}

std::uint16_t GatherVersionDigits(std::uint32_t spread) {
  return static_cast<std::uint16_t>(((spread >> 24) & 0xF) << 12 | ((spread >> 16) & 0xF) << 8 |
                                    ((spread >> 8) & 0xF) << 4 | (spread & 0xF));
}

std::string ExplainError(const CError& error, const FailureContext& context) {
  std::string lines;
  if (const std::string cause = DescribeCause(error); !cause.empty()) {
    lines += Line("cause: " + cause);
  } else if (const auto kept = KeptFailure(error, context)) {
    lines += Line("cause: " + DescribeCause(*kept));
  }
  switch (error.GetCode()) {
    case eDriverOpen:
    case eBoxNotUnique:
    case eBoxNotFound:
    case eDriverSetup:
    case eNetConnect:
      lines += ExplainOpen(error, context);
      break;
    case eVersion:
      lines += VersionLine(context);
      break;
    case eCancelled:
      lines += Line("stopped by the user");
      break;
    case eTimeout:
    case eNetReceive:
    case eStatusTimeout:
    case eNoResync:
      if (BoxTurnedTheConnectionAway(error, context)) {
        lines += BusyLine(context);
      } else {
        lines += Line("the box stopped answering; check its cable and power and " +
                      Retry(context));
      }
      break;
    case eBadReply:
    case eBoxFault:
      lines += Line("the box answered out of step; unplug it, plug it in again and " +
                    Retry(context));
      break;
    case eWriteFailed:
    case eUsbTransfer:
      lines += Line("the transport did not take the bytes; check the cable and " + Retry(context));
      break;
    default:
      break;
  }
  if (!IsOpenFailure(error.GetCode())) lines += FirmwareStateLine(context, false);
  return Laid(lines, context);
}

std::string ExplainStep(const CStepError& error, const FailureContext& context) {
  static constexpr const char* kCommands[] = {
      "the start of the erase or the write", "the end of the erase or the write",
      "a block erase", "a page address", "a page's data", "the checksum"};
  std::string lines;
  const int step = error.GetStep();
  if (step >= 0 && step < static_cast<int>(std::size(kCommands))) {
    lines += Line(std::string("the box refused ") + kCommands[step]);
  }
  lines += Line("cause: " + DescribeStepError(error));
  lines += FirmwareStateLine(context, step == stepEraseRefused);
  return Laid(lines, context);
}

}  // namespace brenvale

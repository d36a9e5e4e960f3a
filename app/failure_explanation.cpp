#include "app/failure_explanation.h"

#include <cstdio>

#include "app/update_result.h"
#include "transport/box_list.h"
#include "transport/d2xx_driver.h"

namespace brenvale {

namespace {

std::string Line(const std::string& text) { return "  " + text + "\n"; }

std::string SerialsOf(const BoxList& list, BoxState state) {
  std::string serials;
  for (const BoxListEntry& box : list.boxes) {
    if (box.state != state) continue;
    serials += (serials.empty() ? "" : ", ") + (box.serial.empty() ? box.description : box.serial);
  }
  return serials;
}

std::size_t CountState(const BoxList& list, BoxState state) {
  std::size_t count = 0;
  for (const BoxListEntry& box : list.boxes) count += box.state == state ? 1 : 0;
  return count;
}

constexpr char kPermissionHint[] =
    "no permission to open the box's USB device: install the udev rule (cp "
    "70-brenvale.rules /etc/udev/rules.d/ && udevadm control --reload && udevadm trigger, then "
    "re-plug the box) or add yourself to the group plugdev (and log in again)";

// Why the D2XX driver found no box, several boxes, or a box it could not open, told apart by
// a look at the device list (which writes to no device).
std::string ExplainD2xxOpen(const CError& error, const FailureContext& context) {
  BoxList list;
  ListD2xxBoxes(list);
  std::string lines;
  // The list's own failure is news only when the error named no cause of its own.
  if (error.GetCause() == ECause::eNone) {
    for (const std::string& problem : list.problems) lines += Line(problem);
  }
  const std::size_t free = CountState(list, BoxState::kFree);
  const std::size_t held = CountState(list, BoxState::kHeld);
  if (error.GetCode() == eBoxNotUnique || (context.serial.empty() && free > 1)) {
    return lines + Line("several boxes are attached (" + SerialsOf(list, BoxState::kFree) +
                        "); choose one with --serial SERIAL, or update all with update --all");
  }
  if (error.GetCode() == eDriverSetup) {
    return lines + Line("the box was found but its USB chip could not be set up; unplug it, "
                        "plug it in again and retry");
  }
  if (CountBoxesWithoutPermission() > 0) return lines + Line(kPermissionHint);
  if (!context.serial.empty()) {
    std::string known = SerialsOf(list, BoxState::kFree);
    return lines + Line("no box with serial number " + context.serial + " is attached" +
                        (known.empty() ? "" : " (attached: " + known + ")") +
                        "; run brenvale-cli list");
  }
  if (held > 0) {
    return lines + Line("the box " + SerialsOf(list, BoxState::kHeld) +
                        " is held by another program; close that program (or unplug the box "
                        "and plug it in again) and retry");
  }
  if (list.problems.empty()) {
    lines += Line("no box is attached; check the USB cable, then run brenvale-cli list");
  }
  return lines;
}

std::string ExplainOpen(const CError& error, const FailureContext& context) {
  switch (context.transport) {
    case TransportChoice::kD2xx:
      return ExplainD2xxOpen(error, context);
    case TransportChoice::kTcp:
      return Line("the box at " + context.endpoint +
                  " does not take a connection; is the box (or brenvale-boxsim) running there? "
                  "Choose another with --host HOST[:PORT]");
    case TransportChoice::kWinUsb:
      if (error.GetCode() == eDriverOpen && error.GetCause() == ECause::eNone) {
        return Line("no box is attached on its bulk-USB interface; run brenvale-cli list");
      }
      if (error.GetCause() == ECause::eErrno && error.GetDetail() == EACCES) {
        return Line(kPermissionHint);
      }
      return Line("the box's bulk-USB interface could not be opened or set up");
    case TransportChoice::kAuto:
      return Line("no transport reached a box (tried bulk USB, D2XX and TCP in turn); run "
                  "brenvale-cli list, or name one with --transport");
  }
  return {};
}

bool IsOpenFailure(EError code) {
  return code == eDriverOpen || code == eBoxNotUnique || code == eBoxNotFound ||
         code == eDriverSetup || code == eNetConnect;
}

// What the box's flash holds, told by what the box acknowledged before the failure. A refused
// block erase erased nothing; a box that fell silent during the first one may have begun it.
std::string FirmwareStateLine(const FlashMilestones& milestones, bool eraseRefused) {
  if (milestones.writeSealed) return Line(kWrittenButRefusedLine);
  if (milestones.blocksErased > 0) return Line(kNoFirmwareHint);
  if (milestones.eraseStarted && !eraseRefused) return Line(kMaybeNoFirmwareLine);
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
  if (const std::string cause = DescribeCause(error); !cause.empty()) lines += Line("cause: " + cause);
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
      lines += Line("the box stopped answering; check its cable and power and retry");
      break;
    case eBadReply:
    case eBoxFault:
      lines += Line("the box answered out of step; unplug it, plug it in again and retry");
      break;
    case eWriteFailed:
    case eUsbTransfer:
      lines += Line("the transport did not take the bytes; check the cable and retry");
      break;
    default:
      break;
  }
  if (!IsOpenFailure(error.GetCode())) lines += FirmwareStateLine(context.milestones, false);
  return lines;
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
  lines += FirmwareStateLine(context.milestones, step == stepEraseRefused);
  return lines;
}

}  // namespace brenvale

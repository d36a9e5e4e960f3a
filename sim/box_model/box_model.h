// A simulated box: answers the update protocol exactly as the link sees a real box, over a plain
// byte stream, and keeps a flash memory that behaves like flash.
//
// The model is synchronous and transport-free: a transport hands it what the host wrote
// (HostWrite), and takes what the box answered (TakeReply). Every reply is ready as soon as the
// bytes that cause it have been written; a caller that wants latency adds it itself.
// Not thread-safe: each transport guards its model with its own lock.
//
// What the box answers (every other byte is taken and ignored):
//   0xFE            one status byte: 0x80, or BoxFaults::status; nothing with noStatus
//   55 55 55 AA AA AA AA (fill pattern, anywhere among command bytes)   one byte, 0x80
//   0xC0            the version word 4C 4B hi lo (the connect sequence ends with it)
//   0xF0            16 bytes: BoxConfig::identity, zero-padded
//   0x16            0x01 after a 0x15, 0x00 after a 0x14 (and before either)
//   0xE9 hi lo ...  the loader: that many raw bytes, kept in LoaderReceived; no answer; from
//                   then on the loader runs and the flash commands below are answered
//   'R' 'B'n 'X' 'W' 'A'a32 'D'+128 bytes 'S'sum 'E'   one byte each: kAck when done, kRefuse
//                   when not (out of order, block or page outside the flash, wrong sum, a write
//                   over unerased flash since 'W' refuses 'S'); each refusal adds a line to
//                   FlashFaults. Before a loader runs the letters are ignored, unanswered.
//   'E'             accepted only after an accepted 'S'; the loader stops and the box reports the
//                   version the written image carries at kImageVersionAddress (0x0000 when the
//                   tag is not there) or BoxFaults::versionAfterWrite.
// The factory flash holds an old firmware (no byte 0xFF, tagged with BoxConfig::firmwareVersion
// at kImageVersionAddress) and, in block 1, the box's own data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvale::sim {

// Flash layout: block 0 = 0x00000-0x00FFF, block 1 = 0x01000-0x01FFF (the box's own data),
// blocks 2 to 11 = 8 KiB each from 0x02000 up.
inline constexpr std::uint32_t kFlashSize = 0x16000;
inline constexpr int kBlockCount = 12;
// A firmware image carries 4C 4B hi lo here; after 'E' the box reports hi lo as its version.
inline constexpr std::uint32_t kImageVersionAddress = 0x2004;
inline constexpr std::uint16_t kVersionTag = 0x4C4B;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kRefuse = 0x15;  // the box's own refusal of a flash command
// With BoxConfig::recordReceived, BytesReceived holds at most this many bytes, the latest ones:
// enough for several whole updates.
inline constexpr std::size_t kReceivedRecordLimit = std::size_t{1} << 20;
// FlashFaults keeps the first this many lines; later faults are not recorded.
inline constexpr std::size_t kFlashFaultLimit = 1000;
std::uint32_t BlockStart(int block);
std::uint32_t BlockSize(int block);

// What a fault does to one flash command's acknowledgement.
struct CommandFault {
  enum class Kind { Refuse, Silent } kind = Kind::Refuse;
  std::uint8_t reply = 0x15;  // the byte sent instead of 0x06, for Refuse
  int occurrence = 1;         // which occurrence of the command (1 = the first) is hit
};
// A hit command is not carried out (a refused 'D' writes nothing and the page stays put).
// Occurrences are counted from the last PowerUp.

struct BoxFaults {
  // Keyed by the command letter: 'R', 'B', 'X', 'W', 'A', 'D', 'S', 'E'.
  std::map<char, CommandFault> command;
  std::optional<std::uint8_t> status;  // answer every status query with this byte (0x81 ...)
  bool noStatus = false;               // never answer a status query
  bool badTag = false;                 // connect and version replies carry a wrong tag
  // Version digits reported by 0xC0 after the write, in place of those the image carries.
  std::optional<std::uint16_t> versionAfterWrite;
  // The link is cut once the box has received this many bytes since the last PowerUp: it acts
  // on those bytes, then drops every answer not yet taken and takes and answers nothing more.
  std::optional<std::uint64_t> cutAfterBytes;
  bool noFillReply = false;  // stay silent after the resync fill pattern
};

struct BoxConfig {
  std::uint16_t firmwareVersion = 0x1000;  // version digits the box reports before the update
  BoxFaults faults;
  std::string identity = "CVSH-SIM-0001";  // text of the 0xF0 identity read (16 bytes, 0-padded)
  // Keep the bytes the box takes for BytesReceived (the latest kReceivedRecordLimit of them).
  // Off by default, so that a box that serves for long does not grow with its traffic.
  bool recordReceived = false;
};

class BoxModel {
 public:
  BoxModel();  // the default configuration
  explicit BoxModel(BoxConfig config);
  ~BoxModel();
  BoxModel(const BoxModel&) = delete;
  BoxModel& operator=(const BoxModel&) = delete;

  // The box as after power-up: protocol state (loader, open erase or write, occurrence and cut
  // counts, unanswered replies) reset; flash, version, configuration and records kept.
  void PowerUp();

  // Bytes from the host, in order; returns how many the box took. Bytes past a cut link are
  // dropped (not counted).
  std::size_t HostWrite(const std::uint8_t* bytes, std::size_t length);
  // Bytes the box has answered and the host has not taken yet.
  std::size_t ReplyAvailable() const;
  std::size_t TakeReply(std::uint8_t* buffer, std::size_t maxLength);
  bool IsCut() const;

  // What a test reads back.
  const std::vector<std::uint8_t>& Flash() const;
  std::vector<std::uint8_t>& MutableFlash();
  const std::vector<std::uint8_t>& LoaderReceived() const;  // empty before a download
  bool LoaderRan() const;  // a loader has been downloaded since construction
  // The bytes taken while Config().recordReceived was set, the latest kReceivedRecordLimit.
  const std::vector<std::uint8_t>& BytesReceived() const;
  // Writes to flash that had not been erased, and other protocol misuse, one line each (the
  // first kFlashFaultLimit).
  const std::vector<std::string>& FlashFaults() const;
  std::uint16_t FirmwareVersion() const;  // what 0xC0 reports now
  BoxConfig& Config();  // read live: faults changed here act from the next byte on

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace brenvale::sim

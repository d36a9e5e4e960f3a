// A scripted fake transport for byte-exact link tests, installed through the driver table.
//
// Every write is recorded. A write that begins with a command byte may trigger a reply: a
// one-off reply queued for that byte comes first, else the standing answer for it. Replies are
// ready at once; a read that finds too few bytes throws CError(eTimeout) at once (the time limit
// it was given is recorded, so tests check limits without waiting for them). The write that
// follows a lone 'D' or a loader header is raw data and triggers nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "transport/driver_table.h"

namespace brenvale::test {

using Bytes = std::vector<std::uint8_t>;

// "4C 4B 20 01" -> {0x4C, 0x4B, 0x20, 0x01}
Bytes Hex(const std::string& text);

struct ReadCall {
  std::uint32_t length;
  std::uint32_t timeoutMs;
};

class ScriptedTransport {
 public:
  // Installs itself into the driver table; the destructor puts the previous table back.
  ScriptedTransport();
  ~ScriptedTransport();
  ScriptedTransport(const ScriptedTransport&) = delete;
  ScriptedTransport& operator=(const ScriptedTransport&) = delete;

  // Every write beginning with command is answered with reply (empty: no answer).
  void Answer(std::uint8_t command, Bytes reply);
  // The next write beginning with command is answered with reply, ahead of the standing answer.
  void AnswerOnce(std::uint8_t command, Bytes reply);
  // The write with this index (0 = the first) accepts only `accepted` bytes (and triggers nothing).
  void ShortWrite(std::size_t writeIndex, std::uint32_t accepted);
  // From this write index on, every write accepts nothing (the link is cut).
  void CutAtWrite(std::size_t writeIndex);
  // DrvOpen throws this instead of opening.
  void FailOpen(std::optional<EError> code) { m_failOpen = code; }
  // Called at the start of every DrvClose (tests look at the state the close sees).
  std::function<void()> onClose;

  // What the host did.
  std::vector<Bytes> writes;
  std::vector<ReadCall> reads;  // DrvReadTimeout calls
  int opens = 0;
  int closes = 0;
  int purges = 0;
  bool isOpen = false;

  // All written bytes, concatenated; and the writes from the first one that begins with command.
  Bytes Sent() const;
  std::vector<Bytes> WritesFrom(std::uint8_t command) const;
  std::size_t Pending() const { return m_pending.size(); }
  void Push(const Bytes& reply) { m_pending.insert(m_pending.end(), reply.begin(), reply.end()); }

  // Driver operations (the driver table's functions forward here).
  void Open();
  void Close();
  std::uint32_t Write(const std::uint8_t* bytes, std::uint32_t length);
  std::uint32_t ReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength);
  void ReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs);
  void Purge();

 private:
  void Trigger(const Bytes& written);

  DriverTable m_previous;
  std::map<std::uint8_t, Bytes> m_standing;
  std::map<std::uint8_t, std::deque<Bytes>> m_once;
  std::map<std::size_t, std::uint32_t> m_shortWrites;
  std::optional<std::size_t> m_cutAt;
  std::optional<EError> m_failOpen;
  std::deque<std::uint8_t> m_pending;
  bool m_rawFollows = false;
};

// The driver table over the current ScriptedTransport (also what a selector installs).
const DriverTable& ScriptedDriverTable();

// A test clock that moves on by one millisecond at every reading, so that deadlines expire
// within a few hundred polls instead of real time. Given to the box control state (the status
// waits and the 0x16 polls) for the life of the object.
class SteppingClock {
 public:
  explicit SteppingClock(std::uint32_t start = 1000);
  ~SteppingClock();
  static std::uint32_t Now();
};

// Bytes the box answers to the standard exchanges.
inline const Bytes kAckReply = {0x06};
inline const Bytes kReadyStatus = {0x80};

}  // namespace brenvale::test

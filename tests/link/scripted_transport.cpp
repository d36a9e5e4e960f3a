/*
 * Routes the driver table's free functions to the most recently built ScriptedTransport through
 * one file-wide pointer, and turns each recorded write into reply bytes that later reads drain.
 * Write records the bytes, then applies a cut or a short write, then works out whether the next
 * write is raw, and only then looks up a one-off or standing reply for the first byte.
 * ReadAvailable and ReadTimeout take from the same pending queue that Push fills and Purge
 * empties. SteppingClock swaps the box control's clock for a counter that moves on by one at each
 * reading.
 */
#include "tests/link/scripted_transport.h"

#include <algorithm>
#include <atomic>
#include <sstream>

#include "link/box_control.h"
#include "link/flash_programmer.h"
#include "platform/clock.h"

using namespace brenvale;

namespace brenvale::test {
namespace {

// The transport the fake functions forward to; null before any construction and after a
// destruction, where most of the fake functions return 0, do nothing or throw a timeout instead of
// using it.
ScriptedTransport* g_current = nullptr;

void FakeOpen() { g_current->Open(); }
void FakeClose() {
  if (g_current != nullptr) g_current->Close();
}
bool FakeIsOpen() { return g_current != nullptr && g_current->isOpen; }
const char* FakeSerial() { return "FAKE0001"; }
std::uint32_t FakeWrite(const std::uint8_t* bytes, std::uint32_t length) {
  return g_current != nullptr ? g_current->Write(bytes, length) : 0;
}
std::uint32_t FakeReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  return g_current != nullptr ? g_current->ReadAvailable(buffer, maxLength) : 0;
}
void FakeReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  // With no transport there is nothing to read, so the read fails the way a real one does once its
  // limit passes.
  if (g_current == nullptr) throw CError(eTimeout);
  g_current->ReadTimeout(buffer, length, timeoutMs);
}
void FakePurge() {
  if (g_current != nullptr) g_current->Purge();
}
// Identity programming is never available on the scripted link; every call throws eNotSupported.
void FakeProgramIdentity(const char*) { throw CError(eNotSupported); }

// Both read entries hold FakeReadTimeout, so any read through the table is recorded in reads and
// throws at once when the queue is short.
constexpr DriverTable kScriptedTable = {&FakeOpen,          &FakeClose,       &FakeIsOpen,
                                        &FakeSerial,        &FakeWrite,       &FakeReadAvailable,
                                        &FakeReadTimeout,   &FakeReadTimeout, &FakePurge,
                                        &FakeProgramIdentity};

// The stepping clock's counter; atomic so that readings from different threads each get their own
// value.
std::atomic<std::uint32_t> g_clock{0};

}  // namespace

// Reads whitespace-separated hex tokens until the first one that does not parse; a value above
// 0xFF keeps only its low byte, so "1FF" gives 0xFF.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  unsigned value = 0;
  while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// The installed table is saved before it is overwritten. Constructing a second transport while one
// lives points the functions at the newer one, and destroying either one clears the pointer.
ScriptedTransport::ScriptedTransport() : m_previous(g_driverTable) {
  g_current = this;
  g_driverTable = kScriptedTable;
}

ScriptedTransport::~ScriptedTransport() {
  g_current = nullptr;
  g_driverTable = m_previous;
}

// A later Answer for the same command replaces the earlier one; an empty reply is stored and
// pushes nothing.
void ScriptedTransport::Answer(std::uint8_t command, Bytes reply) {
  m_standing[command] = std::move(reply);
}

// One-off replies for a command are used first in, first out, one per triggering write.
void ScriptedTransport::AnswerOnce(std::uint8_t command, Bytes reply) {
  m_once[command].push_back(std::move(reply));
}

// A short write returns before the raw flag is updated and before Trigger runs, so it neither
// answers nor changes whether the next write is raw.
void ScriptedTransport::ShortWrite(std::size_t writeIndex, std::uint32_t accepted) {
  m_shortWrites[writeIndex] = accepted;
}

void ScriptedTransport::CutAtWrite(std::size_t writeIndex) { m_cutAt = writeIndex; }

Bytes ScriptedTransport::Sent() const {
  Bytes all;
  for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
  return all;
}

// Empty when no write begins with command; otherwise the copy starts at the first match and
// includes every later write, matching or not.
std::vector<Bytes> ScriptedTransport::WritesFrom(std::uint8_t command) const {
  auto first = std::find_if(writes.begin(), writes.end(),
                            [command](const Bytes& w) { return !w.empty() && w[0] == command; });
  return {first, writes.end()};
}

void ScriptedTransport::Open() {
  ++opens;
  // The attempt is counted even when it fails, and isOpen then stays as it was.
  if (m_failOpen) throw CError(*m_failOpen);
  isOpen = true;
}

void ScriptedTransport::Close() {
  // The hook runs before the counter and isOpen change, so it sees the state from before the
  // close.
  if (onClose) onClose();
  ++closes;
  isOpen = false;
}

std::uint32_t ScriptedTransport::Write(const std::uint8_t* bytes, std::uint32_t length) {
  const std::size_t index = writes.size();
  writes.emplace_back(bytes, bytes + length);
  // A cut write is still recorded, but it returns 0 and leaves the raw flag and the reply queue
  // untouched.
  if (m_cutAt && index >= *m_cutAt) return 0;
  if (auto it = m_shortWrites.find(index); it != m_shortWrites.end()) return it->second;
  // The flag left by the previous write decides whether this one is raw: after a 1-byte
  // kCmdPageData write or a 3-byte kCmdLoader write, the next write is data and is not looked up
  // as a command.
  const bool raw = m_rawFollows;
  m_rawFollows =
      (length == 1 && bytes[0] == kCmdPageData) || (length == 3 && bytes[0] == kCmdLoader);
  if (!raw) Trigger(writes.back());
  return length;
}

// A one-off reply is used before, and instead of, the standing answer for the same command; with
// neither, the queue stays as it is.
void ScriptedTransport::Trigger(const Bytes& written) {
  if (written.empty()) return;
  const std::uint8_t command = written[0];
  if (auto it = m_once.find(command); it != m_once.end() && !it->second.empty()) {
    Push(it->second.front());
    it->second.pop_front();
    return;
  }
  if (auto it = m_standing.find(command); it != m_standing.end()) Push(it->second);
}

// Copies at most maxLength queued bytes in arrival order and returns how many; 0 when the queue is
// empty.
std::uint32_t ScriptedTransport::ReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  std::uint32_t n = 0;
  while (n < maxLength && !m_pending.empty()) {
    buffer[n++] = m_pending.front();
    m_pending.pop_front();
  }
  return n;
}

void ScriptedTransport::ReadTimeout(std::uint8_t* buffer, std::uint32_t length,
                                    std::uint32_t timeoutMs) {
  // The call is recorded before the read, so a read that throws still appears in reads.
  reads.push_back({length, timeoutMs});
  // Bytes that did arrive stay in the caller's buffer, as with a real driver.
  if (ReadAvailable(buffer, length) != length) throw CError(eTimeout);
}

// Drops every queued reply byte; the recorded writes and reads stay.
void ScriptedTransport::Purge() {
  ++purges;
  m_pending.clear();
}

const DriverTable& ScriptedDriverTable() { return kScriptedTable; }

// Installs Now in the box control state for the object's lifetime; the destructor puts ClockMs
// back, not whatever clock was installed before.
SteppingClock::SteppingClock(std::uint32_t start) {
  g_clock = start;
  g_boxControl.clock = &SteppingClock::Now;
}

SteppingClock::~SteppingClock() { g_boxControl.clock = &ClockMs; }

// fetch_add returns the value from before the increment, so with the default start the readings
// are 1000, 1001, 1002 and so on.
std::uint32_t SteppingClock::Now() { return g_clock.fetch_add(1); }

}  // namespace brenvale::test

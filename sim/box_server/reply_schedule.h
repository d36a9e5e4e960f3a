// The box's replies held back for its latency: each reply falls due a fixed time after the bytes
// that caused it arrived, on a monotonic clock with nanosecond resolution. (On the 1 ms clock a
// reply would wait until the clock had moved one tick more than the latency: 3 ms for 2.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace brenvale::sim {

using ReplyClock = std::chrono::steady_clock;
// Where the server reads the time for its replies: ReplyClockNow, or a test's own clock.
using ReplyClockSource = ReplyClock::time_point (*)();
ReplyClock::time_point ReplyClockNow();

class ReplySchedule {
 public:
  explicit ReplySchedule(std::chrono::nanoseconds latency) : m_latency(latency) {}

  // Holds a reply made at now; it falls due latency later.
  void Hold(std::vector<std::uint8_t> reply, ReplyClock::time_point now);
  // Appends every reply that is due at now (its due time reached, not passed by a tick) to out,
  // oldest first.
  void ReleaseDue(ReplyClock::time_point now, std::vector<std::uint8_t>& out);
  // How long until the earliest held reply falls due (zero once it is); nothing when none is
  // held.
  std::optional<std::chrono::nanoseconds> UntilNextDue(ReplyClock::time_point now) const;

  std::size_t HeldBytes() const { return m_heldBytes; }
  bool IsEmpty() const { return m_held.empty(); }
  void Clear();

 private:
  struct HeldReply {
    ReplyClock::time_point due;
    std::vector<std::uint8_t> bytes;
  };

  std::chrono::nanoseconds m_latency;
  std::deque<HeldReply> m_held;  // in the order they were made, so also by due time
  std::size_t m_heldBytes = 0;
};

}  // namespace brenvale::sim

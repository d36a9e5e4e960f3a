/*
 * Holds reply bytes back by a fixed latency. Hold stamps each nonempty reply with now plus the
 * latency and queues it. ReleaseDue drains the due replies into a caller's buffer. UntilNextDue
 * tells a waiter how long to sleep. m_heldBytes keeps the queued total.
 */
#include "sim/box_server/reply_schedule.h"

#include <algorithm>
#include <utility>

namespace brenvale::sim {

ReplyClock::time_point ReplyClockNow() { return ReplyClock::now(); }

void ReplySchedule::Hold(std::vector<std::uint8_t> reply, ReplyClock::time_point now) {
  if (reply.empty()) return;
  m_heldBytes += reply.size();
  m_held.push_back({now + m_latency, std::move(reply)});
}

void ReplySchedule::ReleaseDue(ReplyClock::time_point now, std::vector<std::uint8_t>& out) {
  // Stops at the first reply not yet due.
  while (!m_held.empty() && m_held.front().due <= now) {
    const std::vector<std::uint8_t>& bytes = m_held.front().bytes;
    out.insert(out.end(), bytes.begin(), bytes.end());
    m_heldBytes -= bytes.size();
    m_held.pop_front();
  }
}

std::optional<std::chrono::nanoseconds> ReplySchedule::UntilNextDue(
    ReplyClock::time_point now) const {
  if (m_held.empty()) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(m_held.front().due - now);
  // Clamps a due time already passed to zero: a reply due 5 ms ago gives 0, not -5 ms.
  return std::max(std::chrono::nanoseconds::zero(), left);
}

void ReplySchedule::Clear() {
  m_held.clear();
  m_heldBytes = 0;
}

}  // namespace brenvale::sim

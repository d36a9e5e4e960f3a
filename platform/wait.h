// The one timed wait of the tool: look at a condition until it holds or a Deadline passes, and
// between two looks pause the way the caller says.
//
// A pause is a callable taking the milliseconds left before the deadline. It returns once
// something the condition depends on may have changed, and after at most that long:
//   - BlockingPause-style callables block in the source of the bytes (a condition variable in a
//     USB library, ppoll(2) on a socket, libusb's event handling), so waiting costs no CPU and a
//     reply is seen as soon as it arrives;
//   - SleepPause sleeps a fixed time (the box's poll commands pace themselves at 1 ms). A look
//     of such a wait is itself a command to the box, so once a pause has run past the deadline
//     the wait ends without another look;
//   - NoPause returns at once, for a source that cannot be waited on.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/deadline.h"

namespace brenvale {

struct SleepPause {
  std::uint32_t ms;
  void operator()(std::uint32_t /*remainingMs*/) const { SleepMs(ms); }
};

struct NoPause {
  void operator()(std::uint32_t /*remainingMs*/) const {}
};

// Whether a wait looks once more after a pause that ran past the deadline: yes for every pause
// but the paced one (see SleepPause).
template <typename Pause>
inline constexpr bool kLooksAfterLastPause = true;
template <>
inline constexpr bool kLooksAfterLastPause<SleepPause> = false;

// True once ready() holds; false when the deadline passes first. ready() is asked first, so a
// condition that already holds costs no pause, and (but for SleepPause) once more after the last
// pause, so bytes that arrived while it blocked still count.
template <typename Ready, typename Pause>
bool WaitUntil(const Deadline& deadline, Ready&& ready, Pause&& pause) {
  for (;;) {
    if (ready()) return true;
    if (deadline.IsExpired()) return false;
    pause(deadline.RemainingMs());
    if constexpr (!kLooksAfterLastPause<std::remove_cvref_t<Pause>>) {
      if (deadline.IsExpired()) return false;
    }
  }
}

}  // namespace brenvale

/*
 * Blocks the calling thread for a count of milliseconds through the standard library.
 */
#include "platform/deadline.h"

#include <chrono>
#include <thread>

namespace brenvale {

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace brenvale

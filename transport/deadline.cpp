/*
 * Blocks the calling thread for the given milliseconds using std::this_thread::sleep_for.
 */
#include "transport/deadline.h"

#include <chrono>
#include <thread>

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Scheduling hint for a thread that sleeps most of the time and must run on
// time when it wakes (the one-second sampling tick).
#pragma once

#include <cstdint>

namespace WEXA {

// Asks the scheduler to give the calling thread a short time slice, so that
// on a machine where every core is busy its wake-ups preempt the running
// work at once instead of waiting for the next slice boundary. The thread
// keeps its ordinary policy and nice value; no privilege is needed. Returns
// false when the kernel does not take the hint (older kernels), which
// changes nothing else.
bool PreferShortSlice(uint64_t sliceNs = 100000);

} // namespace WEXA

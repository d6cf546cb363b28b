#include "platform/thread_latency.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace WEXA {

namespace {

// The kernel's sched_attr, version 1 (glibc has no wrapper).
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

} // namespace

bool PreferShortSlice(uint64_t sliceNs) {
#ifdef SYS_sched_setattr
    SchedAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) {
        return false;
    }
    // Only threads of the ordinary policy; a real-time or idle thread keeps
    // what it was given.
    if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) {
        return false;
    }
    attr.size = sizeof attr;
    attr.sched_flags = 0;
    attr.sched_runtime = sliceNs;
    if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0) {
        return false;
    }
    // Kernels without slice control accept the call and ignore the field.
    SchedAttr check;
    std::memset(&check, 0, sizeof check);
    if (syscall(SYS_sched_getattr, 0, &check, sizeof check, 0) != 0) {
        return false;
    }
    return check.sched_runtime == sliceNs;
#else
    (void)sliceNs;
    return false;
#endif
}

} // namespace WEXA

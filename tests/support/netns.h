// Test support: two network namespaces joined by a veth (the rig's
// netns-pair); a test's own network operations run in the first, servers in
// the second.
#pragma once

#include "support/process.h"

#include <fcntl.h>
#include <sched.h>

#include <cstdlib>
#include <string>

namespace vtest {

inline int Sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

inline std::string NetnsTool() {
    return SourceDir() + "/tests/rig/netns/netns-pair";
}

class NetnsPair {
public:
    NetnsPair(const std::string& a, const std::string& b, int n, const std::string& rate = "")
        : nsA(a), nsB(b), index(n) {
        ok = Sh(NetnsTool() + " up " + a + " " + b + " " + std::to_string(n) + " " + rate) == 0;
    }
    ~NetnsPair() {
        leaveA();
        Sh(NetnsTool() + " down " + nsA + " " + nsB);
    }
    // Moves the calling thread (and every thread it starts later) into A.
    bool enterA() {
        home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int fd = ::open(("/var/run/netns/" + nsA).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        bool done = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return done;
    }
    // Back home before the pair goes: its removal ends every process in A.
    void leaveA() {
        if (home >= 0) {
            if (::setns(home, CLONE_NEWNET) != 0) {
            }
            ::close(home);
            home = -1;
        }
    }
    int home = -1;
    std::string v4(int host) const {
        return "198.18." + std::to_string(index) + "." + std::to_string(host);
    }
    std::string v6(int host) const {
        return "fd18:" + std::to_string(index) + "::" + std::to_string(host);
    }
    std::string devA() const { return "va" + std::to_string(index); }
    std::string nsA;
    std::string nsB;
    int index;
    bool ok = false;
};

} // namespace vtest

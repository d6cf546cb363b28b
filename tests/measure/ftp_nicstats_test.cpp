// Interface counters of the process's own namespace.
#include "platform/nicstats.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

TEST(NicStats, UnknownIndexGivesMinusOneInBoth) {
    for (unsigned int idx : {0u, 999999u}) {
        auto m = WEXA::GetNICStats(idx);
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(m["ibytes"], static_cast<uint64_t>(-1));
        EXPECT_EQ(m["obytes"], static_cast<uint64_t>(-1));
    }
}

namespace {

// 200 kB through a loopback UDP pair of the calling thread's namespace.
void LoopbackTraffic() {
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
    char buf[1000] = {};
    for (int i = 0; i < 200; ++i) {
        sendto(tx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        recv(rx, buf, sizeof buf, MSG_DONTWAIT);
    }
    close(rx);
    close(tx);
}

} // namespace

TEST(NicStats, LoopbackGrowsWithTraffic) {
    unsigned int lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    auto before = WEXA::GetNICStats(lo);
    ASSERT_NE(before["ibytes"], static_cast<uint64_t>(-1));
    LoopbackTraffic();
    auto after = WEXA::GetNICStats(lo);
    EXPECT_GE(after["ibytes"] - before["ibytes"], 200000u);
    EXPECT_GE(after["obytes"] - before["obytes"], 200000u);
}

// The counters are those of the calling thread's namespace, not the
// process's: a thread that entered a namespace of its own (as the tests'
// engine does) sees that namespace's loopback, which never carried a byte.
TEST(NicStats, ReadsTheCallingThreadsNamespace) {
    LoopbackTraffic();
    const unsigned int lo = if_nametoindex("lo");
    ASSERT_GT(WEXA::GetNICStats(lo)["obytes"], 0u);
    int err = 0;
    unsigned int ownLo = 0;
    WEXA::NicStats own;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            err = errno;
            return;
        }
        ownLo = if_nametoindex("lo");
        own = WEXA::GetNICStats(ownLo);
    }).join();
    if (err == EPERM) {
        GTEST_SKIP() << "a namespace of its own needs root";
    }
    ASSERT_EQ(err, 0);
    ASSERT_NE(ownLo, 0u);
    EXPECT_EQ(own["ibytes"], 0u);
    EXPECT_EQ(own["obytes"], 0u);
}

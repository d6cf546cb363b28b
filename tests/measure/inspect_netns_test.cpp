// The inspection live, inside network namespaces made here: route
// interfaces with their index, link rate and MTU, the local address text for
// IPv4 only, IPv6 only and both, the active count, and ping of the peer.
#include "inspect_test_util.h"
#include "support/process.h"
#include "platform/cmdrun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

using namespace inspect_test;
namespace P = WEXA::PLATFORM;

namespace {

std::string ip_bin() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(p, X_OK) == 0) {
            return p;
        }
    }
    return "/sbin/ip";
}

// Set-up commands: fixed texts of this test only.
void sh(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    ASSERT_EQ(rc, 0) << cmd;
}

const std::string kPair = std::string(VELMAR_SOURCE_DIR) + "/tests/rig/netns/netns-pair";

// This run's name of a namespace: two suites on one machine never share one.
std::string ns_name(const char* base) {
    return vtest::RunName(base);
}

// Our stand-in started inside the namespace (ip netns exec also gives it the
// namespace's /sys).
WEXA::CommandRunner in_ns_runner(const std::string& ns) {
    return [ns](const std::vector<std::string>& words) {
        std::vector<std::string> argv{ip_bin(), "netns", "exec", ns, P::syscmd_path()};
        argv.insert(argv.end(), words.begin(), words.end());
        return WEXA::run_argv_output(argv);
    };
}

// Runs f on a thread that has entered the namespace, so that the in-process
// calls (if_nametoindex, getifaddrs) see its interfaces.
template <class F> void on_ns_thread(const std::string& ns, F f) {
    std::thread t([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << ns;
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        f();
    });
    t.join();
}

class InspectNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TearDownTestSuite();
        // What runs that are gone left (the pair's own names are swept by up).
        sh(kPair + " sweep " + ns_name("vins61a") + " " + ns_name("vins61b") + " " +
           ns_name("vins62a") + " " + ns_name("vins62b") + " " + ns_name("vins63a"));
        // Both families: the rig's pair, default routes towards the peer.
        sh(kPair + " up " + ns_name("vins60a") + " " + ns_name("vins60b") + " 60");
        sh("ip -n " + ns_name("vins60a") + " link set va60 mtu 1400");
        sh("ip -n " + ns_name("vins60a") + " route add default via 198.18.60.2 dev va60");
        sh("ip -n " + ns_name("vins60a") + " -6 route add default via fd18:60::2 dev va60");
        // IPv4 only: IPv6 off before the link comes up.
        sh("ip netns add " + ns_name("vins61a") + " && ip netns add " + ns_name("vins61b"));
        sh("ip link add va61 netns " + ns_name("vins61a") + " type veth peer name vb61 netns " +
           ns_name("vins61b"));
        sh("ip netns exec " + ns_name("vins61a") +
           " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
           "net.ipv6.conf.default.disable_ipv6=1 net.ipv6.conf.va61.disable_ipv6=1");
        sh("ip -n " + ns_name("vins61a") + " addr add 198.18.61.1/24 dev va61");
        sh("ip -n " + ns_name("vins61a") + " link set va61 up && ip -n " + ns_name("vins61b") +
           " link set vb61 up");
        sh("ip -n " + ns_name("vins61a") + " route add default via 198.18.61.2 dev va61");
        // IPv6 only.
        sh("ip netns add " + ns_name("vins62a") + " && ip netns add " + ns_name("vins62b"));
        sh("ip link add va62 netns " + ns_name("vins62a") + " type veth peer name vb62 netns " +
           ns_name("vins62b"));
        sh("ip -n " + ns_name("vins62a") + " -6 addr add fd18:62::1/64 dev va62 nodad");
        sh("ip -n " + ns_name("vins62a") + " link set va62 up && ip -n " + ns_name("vins62b") +
           " link set vb62 up");
        sh("ip -n " + ns_name("vins62a") + " -6 route add default via fd18:62::2 dev va62");
        // Only interfaces that are down (and the loopback, which never counts).
        sh("ip netns add " + ns_name("vins63a"));
        sh("ip -n " + ns_name("vins63a") + " link add va63 type veth peer name vb63");
        sh("ip -n " + ns_name("vins63a") + " link set lo up");
    }

    static void TearDownTestSuite() {
        std::system(
            (kPair + " down " + ns_name("vins60a") + " " + ns_name("vins60b") + " >/dev/null 2>&1")
                .c_str());
        std::system(("for n in " + ns_name("vins61a") + " " + ns_name("vins61b") + " " +
                     ns_name("vins62a") + " " + ns_name("vins62b") + " " + ns_name("vins63a") +
                     "; do "
                     "ip netns del $n >/dev/null 2>&1; done; true")
                        .c_str());
    }

    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for namespaces";
        }
    }

    // A fresh record, with a local address the collectors must replace.
    void reset_facts() { com.User_localip = "unset"; }

    WEXA::gCommon com;
};

TEST_F(InspectNetns, ActiveCountFollowsTheNamespace) {
    {
        Swap s(in_ns_runner(ns_name("vins60a")));
        EXPECT_GE(WEXA::iCountNicActive(), 1);
    }
    Swap s(in_ns_runner(ns_name("vins63a")));
    EXPECT_EQ(WEXA::iCountNicActive(), 0);
}

TEST_F(InspectNetns, BothFamiliesRouteInterfaceRateMtuAndAddresses) {
    reset_facts();
    on_ns_thread(ns_name("vins60a"), [this] {
        Swap s(in_ns_runner(ns_name("vins60a")));
        WEXA::vGetNicName(com);
        WEXA::vGetNicLinkRate(com);
        const int idx = static_cast<int>(::if_nametoindex("va60"));
        ASSERT_GT(idx, 0);
        EXPECT_EQ(com.szNicName_v4, "va60");
        EXPECT_EQ(com.szNicName_v6, "va60");
        EXPECT_EQ(com.iIfIndex_v4, idx);
        EXPECT_EQ(com.iIfIndex_v6, idx);
    });
    // A veth reports 10000 Mb/s.
    EXPECT_EQ(com.gdwSpeed_v4, 10000000u);
    EXPECT_EQ(com.gdwSpeed_v6, 10000000u);
    EXPECT_EQ(com.gdwMTU_v4, 1400u);
    EXPECT_EQ(com.gdwMTU_v6, 1400u);
    EXPECT_EQ(com.User_localip, "198.18.60.1,fd18:60::1");
    EXPECT_EQ(com.szLocalIPv4, "198.18.60.1");
    EXPECT_EQ(com.szLocalIPv6, "fd18:60::1");
}

TEST_F(InspectNetns, Ipv4OnlyNamespace) {
    reset_facts();
    on_ns_thread(ns_name("vins61a"), [this] {
        Swap s(in_ns_runner(ns_name("vins61a")));
        WEXA::vGetNicName(com);
        WEXA::vGetNicLinkRate(com);
        EXPECT_EQ(com.iIfIndex_v4, static_cast<int>(::if_nametoindex("va61")));
    });
    EXPECT_EQ(com.szNicName_v4, "va61");
    EXPECT_EQ(com.szNicName_v6, "");
    EXPECT_EQ(com.iIfIndex_v6, 0);
    EXPECT_EQ(com.gdwSpeed_v6, 0u); // no IPv6 interface: nothing run for it
    EXPECT_EQ(com.User_localip, "198.18.61.1");
    EXPECT_EQ(com.szLocalIPv6, "");
}

TEST_F(InspectNetns, Ipv6OnlyNamespace) {
    reset_facts();
    on_ns_thread(ns_name("vins62a"), [this] {
        Swap s(in_ns_runner(ns_name("vins62a")));
        WEXA::vGetNicName(com);
        EXPECT_EQ(com.iIfIndex_v6, static_cast<int>(::if_nametoindex("va62")));
    });
    EXPECT_EQ(com.szNicName_v4, "");
    EXPECT_EQ(com.szNicName_v6, "va62");
    EXPECT_EQ(com.User_localip, "fd18:62::1");
    EXPECT_EQ(com.szLocalIPv4, "");
}

TEST_F(InspectNetns, NoRouteAtAllGivesTheFallbackAddress) {
    reset_facts();
    on_ns_thread(ns_name("vins63a"), [this] {
        Swap s(in_ns_runner(ns_name("vins63a")));
        WEXA::vGetNicName(com);
    });
    EXPECT_EQ(com.szNicName_v4, "");
    EXPECT_EQ(com.szNicName_v6, "");
    EXPECT_EQ(com.User_localip, "169.254.0.1");
}

TEST_F(InspectNetns, PingOfThePeerOverBothFamilies) {
    inspect_test::reset_icmp(com);
    auto& i = com.gICMPinfo;
    com.szFtp1ServerIPv4 = "198.18.60.2";
    com.szFtp1ServerIPv6 = "fd18:60::2";
    {
        Swap s(in_ns_runner(ns_name("vins60a")));
        WEXA::run_icmp_v4(com);
        WEXA::run_icmp_v6(com);
    }
    EXPECT_TRUE(i.bICMP4Finish);
    EXPECT_TRUE(i.bICMP6Finish);
    // A veth answers well within a millisecond; the figures are whole ms.
    EXPECT_GE(i.lICMP4MinRTT, 0);
    EXPECT_LE(i.lICMP4MinRTT, i.lICMP4MaxRTT);
    EXPECT_LT(i.lICMP4MaxRTT, 1000);
    EXPECT_GE(i.fICMP4AvgRTT, 0.0f);
    EXPECT_EQ(i.szICMP4Result, wxString::Format("%lld,%.0f,%lld", (long long)i.lICMP4MinRTT,
                                                (double)i.fICMP4AvgRTT, (long long)i.lICMP4MaxRTT));
    EXPECT_GE(i.lICMP6MinRTT, 0);
    EXPECT_LE(i.lICMP6MinRTT, i.lICMP6MaxRTT);
    EXPECT_LT(i.lICMP6MaxRTT, 1000);
    EXPECT_GE(i.fICMP6AvgRTT, 0.0f);
}

TEST_F(InspectNetns, PingOfAnAbsentHostKeepsTheStartValuesWithinItsLimit) {
    auto& i = com.gICMPinfo;
    i.lICMP4MinRTT = 1000000;
    i.fICMP4AvgRTT = -1.0f;
    i.lICMP4MaxRTT = -1;
    i.szICMP4Result = "0,0,0";
    i.bICMP4Finish = false;
    com.szFtp1ServerIPv4 = "198.18.60.99";
    const auto t0 = std::chrono::steady_clock::now();
    {
        Swap s(in_ns_runner(ns_name("vins60a")));
        WEXA::run_icmp_v4(com);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
    EXPECT_FALSE(i.bICMP4Finish);
    EXPECT_EQ(i.lICMP4MinRTT, 1000000);
    EXPECT_EQ(i.szICMP4Result, "0,0,0");
}

} // namespace

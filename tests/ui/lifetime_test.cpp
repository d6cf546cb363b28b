// A window that ends while a worker is busy ends the process at once: Cancel
// (closing the window) during a download pass on vsftpd, and an error exit
// while a step thread waits in a slow portal reply. Each ends within 2 s of
// the request, with the program's status and no sanitizer report. The probe
// runs in a namespace pair of its own; the stand-in portal is on its
// loopback.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/vsftpd.h"

using namespace std::chrono_literals;

namespace {

constexpr int kIndex = 57;
const std::string kNsA = vtest::RunName("vp-ground-a");
const std::string kNsB = vtest::RunName("vp-ground-b");

std::string BuildDir() {
    const char* b = std::getenv("VELMAR_BUILD_DIR");
    return b ? b : VELMAR_BUILD_DIR;
}

struct Ended {
    bool ended = false;
    int status = -1;
    std::chrono::nanoseconds afterRequest{0};
    std::string err;
};

// Runs the probe in namespace A; returns how and when it ended.
Ended RunProbe(const std::vector<std::string>& args, std::chrono::seconds limit) {
    vtest::TempDir dir;
    const std::string stamp = dir.path + "/stamp";
    const std::string errPath = dir.path + "/stderr";
    std::vector<std::string> argv = {"ip", "netns", "exec", kNsA,
                                     BuildDir() + "/tests/ui/lifetime_probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(stamp);
    std::string cmd;
    for (const auto& a : argv) {
        cmd += "'" + a + "' ";
    }
    cmd = "exec " + cmd + "2>'" + errPath + "'";
    vtest::Child child({"/bin/sh", "-c", cmd});
    Ended e;
    int st = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child.pid, &st, WNOHANG) == child.pid) {
            e.ended = true;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    if (e.ended) {
        child.pid = -1;
        e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        long long asked = 0;
        std::ifstream(stamp) >> asked;
        e.afterRequest =
            asked > 0 ? now - std::chrono::nanoseconds(asked) : std::chrono::nanoseconds(-1);
    }
    e.err = vtest::ReadFile(errPath);
    return e;
}

class LifetimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        net = new vtest::NetnsPair(kNsA, kNsB, kIndex);
        ASSERT_TRUE(net->ok());
        ftp = new vtest::Vsftpd(kNsB);
        ASSERT_TRUE(ftp->prepared);
    }
    static void TearDownTestSuite() {
        delete ftp;
        ftp = nullptr;
        delete net;
        net = nullptr;
    }
    static vtest::NetnsPair* net;
    static vtest::Vsftpd* ftp;
};

vtest::NetnsPair* LifetimeTest::net = nullptr;
vtest::Vsftpd* LifetimeTest::ftp = nullptr;

void ExpectCleanEnd(const Ended& e, int status) {
    ASSERT_TRUE(e.ended) << e.err;
    std::printf("ended %.0f ms after the request, status %d\n",
                std::chrono::duration<double, std::milli>(e.afterRequest).count(), e.status);
    EXPECT_EQ(e.status, status) << e.err;
    EXPECT_GT(e.afterRequest.count(), 0) << "the end was never asked for\n" << e.err;
    EXPECT_LT(e.afterRequest, 2s) << e.err;
    EXPECT_EQ(e.err.find("Sanitizer"), std::string::npos) << e.err;
    EXPECT_EQ(e.err.find("pure virtual"), std::string::npos) << e.err;
    // The window was never destroyed under the worker.
    EXPECT_EQ(e.err.find("probe: window destroyed"), std::string::npos) << e.err;
}

TEST_F(LifetimeTest, CancelDuringAPassEndsTheProcessAtOnce) {
    // The interface index as namespace A numbers it.
    FILE* f = ::popen(("ip netns exec " + std::string(kNsA) + " cat /sys/class/net/va" +
                       std::to_string(kIndex) + "/ifindex")
                          .c_str(),
                      "r");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
    ::pclose(f);
    ASSERT_TRUE(read);
    const Ended e = RunProbe({"ftp", net->b4(), vtest::Vsftpd::user, vtest::Vsftpd::password,
                              std::to_string(std::atoi(buf)), "2500"},
                             60s);
    ExpectCleanEnd(e, 0);
    // The pass was running when the window closed.
    EXPECT_NE(e.err.find("is Connected!!!"), std::string::npos) << e.err;
}

TEST_F(LifetimeTest, ErrorExitDuringASlowPortalCallEndsWithItsCode) {
    const Ended e = RunProbe({"portal", "1000"}, 60s);
    ExpectCleanEnd(e, 10);
}

} // namespace

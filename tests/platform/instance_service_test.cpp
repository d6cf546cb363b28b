// The single-instance service against hostile and broken peers: each is
// dropped within its bound, memory stays flat, and a proper request made
// meanwhile is served at once.
#include "platform/instance_service.h"

#include "support/unix_peer.h"

#include <gtest/gtest.h>

#include <wx/init.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace velmar_ipc;
using Clock = std::chrono::steady_clock;

namespace {

const wxInitializer kWx;
constexpr uid_t kOtherUid = 64917; // an account with no other use on the machine

// True when the service closed `fd` within `ms` without an answer.
bool bClosedWithoutAnswer(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) {
        return false;
    }
    // End of stream, or a reset when the service left our bytes unread.
    char c;
    return recv(fd, &c, 1, 0) <= 0;
}

bool bEventually(const std::function<bool()>& ok, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!ok()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/plat_inst_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        chmod(root.c_str(), 0755); // reachable for the second account's test
        endpoint = root + "/" + kService;
        std::string why;
        ASSERT_TRUE(service.bStart(endpoint, &why)) << why;
    }
    void TearDown() override {
        service.vStop();
        std::filesystem::remove_all(root);
    }
    // Trace lines of the service thread that begin with `start`.
    unsigned traced(const std::string& start) {
        std::lock_guard<std::mutex> lock(traceMutex);
        return static_cast<unsigned>(std::count_if(
            lines.begin(), lines.end(), [&](auto& l) { return l.rfind(start, 0) == 0; }));
    }
    std::string root, endpoint;
    std::atomic<unsigned> raises{0};
    std::mutex traceMutex;
    std::vector<std::string> lines;
    InstanceService service{[this] { ++raises; },
                            [this](const std::string& line) {
                                std::lock_guard<std::mutex> lock(traceMutex);
                                lines.push_back(line);
                            }};
};

} // namespace

TEST_F(ServiceTest, RequestsAreTakenWithTheTopicInAnyCaseAndNothingElse) {
    struct Case {
        const char* topic;
        bool taken;
    } const cases[] = {{"only-one", true}, {"ONLY-ONE", true},   {"Only-One", true},
                       {"other", false},   {"only-one ", false}, {"", false}};
    unsigned taken = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        EXPECT_EQ(bRequestRaise(endpoint, c.topic, 2000), c.taken);
        taken += c.taken ? 1 : 0;
        EXPECT_EQ(raises.load(), taken);
    }
    struct stat st {};
    ASSERT_EQ(lstat(endpoint.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServiceTest, BadPeersAreDroppedWithinTheirBoundsAndMemoryStaysFlat) {
    // What each peer sends; a peer that holds its connection open after a
    // partial message must be cut by the time bound, not by its own close.
    const std::string claim4GiB("\x01\xff\xff\xff\xff\x00\x00\x00\x00", 9);
    struct Case {
        const char* name;
        std::string bytes;
        std::atomic<unsigned>* counter;
        int withinMs;
    } const cases[] = {
        {"length claim of 4 GiB", claim4GiB, nullptr, kRequestMillis + 1000},
        {"partial request held open", "localhost wxMain", nullptr, kRequestMillis + 1000},
        {"garbage line", std::string("\x1b[2J\x07\r\xfe\n", 8), nullptr, 1000},
        {"endless line", std::string(64 * 1024, 'A'), nullptr, 1000},
        {"wrong service", "localhost other only-one\n", nullptr, 1000},
    };
    const long before = vtest::ResidentKiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = vtest::ConnectUnix(endpoint);
        ASSERT_GE(fd, 0);
        // Sent in the background: the endless line may not fit the socket.
        std::thread writer(
            [fd, &c] { (void)send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL); });
        // Meanwhile a proper second start is served at once.
        const auto t0 = Clock::now();
        EXPECT_TRUE(bRequestRaise(endpoint, kTopic, 2000));
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
        EXPECT_TRUE(bClosedWithoutAnswer(fd, c.withinMs));
        shutdown(fd, SHUT_RDWR);
        writer.join();
        close(fd);
    }
    EXPECT_EQ(raises.load(), std::size(cases));
    EXPECT_EQ(service.counts().timedOut.load(), 2u);
    EXPECT_EQ(service.counts().malformed.load(), 3u);
    // Each drop reaches the trace function it was given, and nothing else did.
    EXPECT_EQ(traced("[single instance] request dropped: too slow"), 2u);
    EXPECT_EQ(traced("[single instance] request dropped: "), 5u);
    // Many peers at once, all claiming huge lengths.
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) {
        const int fd = vtest::ConnectUnix(endpoint);
        if (fd >= 0) {
            (void)send(fd, claim4GiB.data(), claim4GiB.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            fds.push_back(fd);
        }
    }
    EXPECT_TRUE(
        bEventually([&] { return service.counts().timedOut.load() >= 2 + kMaxPeers; }, 10000));
    for (int fd : fds) {
        close(fd);
    }
    EXPECT_TRUE(bRequestRaise(endpoint, kTopic, 3 * kRequestMillis));
    EXPECT_LT(vtest::ResidentKiB() - before, 4096) << "resident memory grew";
}

TEST_F(ServiceTest, AnotherAccountIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second account";
    }
    chmod(endpoint.c_str(), 0666); // only the peer check stands in its way
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
            setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
            _exit(10);
        }
        _exit(bRequestRaise(endpoint, kTopic, 3000) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other account's request was taken";
    EXPECT_EQ(raises.load(), 0u);
    EXPECT_EQ(service.counts().foreign.load(), 1u);
}

TEST_F(ServiceTest, AStaleSocketIsReplacedAndAnythingElseIsLeftAlone) {
    service.vStop();
    // The socket of a killed instance stays behind.
    InstanceService next{[this] { ++raises; }};
    std::string why;
    ASSERT_TRUE(next.bStart(endpoint, &why)) << why;
    EXPECT_TRUE(bRequestRaise(endpoint, kTopic, 2000));
    next.vStop();
    std::filesystem::remove(endpoint);
    std::ofstream(endpoint) << "keep";
    InstanceService third{[] {}};
    EXPECT_FALSE(third.bStart(endpoint, &why));
    EXPECT_TRUE(std::filesystem::is_regular_file(endpoint));
}

// Without XDG_RUNTIME_DIR the socket goes under the home directory, where no
// other account can be first; when even that is not private, there is none.
TEST(PrivateDirFallBack, OnlyAPlaceNoOtherAccountCanCreateFirstIsUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second account";
    }
    char tmpl[] = "/tmp/plat_home_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    chmod(base.c_str(), 0755);
    const char* savedHome = std::getenv("HOME");
    const char* savedRun = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedHomeText = savedHome ? savedHome : "";
    const std::string savedRunText = savedRun ? savedRun : "";
    unsetenv("XDG_RUNTIME_DIR");
    // Runs `what` as the second account in a child.
    const auto asOther = [](const std::function<void()>& what) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
                setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
                _exit(10);
            }
            what();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // The old shared place, taken by the other account first.
    const std::string shared = "/tmp/velmar-" + std::to_string(geteuid());
    std::filesystem::remove_all(shared);
    ASSERT_TRUE(asOther([&] { mkdir(shared.c_str(), 0777); }));
    struct Case {
        const char* name;
        mode_t homeMode;
        std::function<void(const std::string&)> prepare;
        bool gets;
    } const cases[] = {
        {"private home", 0700, [](const std::string&) {}, true},
        {"cache made earlier", 0700,
         [](const std::string& h) { mkdir((h + "/.cache").c_str(), 0755); }, true},
        {"home open to all, other account first", 0777,
         [&](const std::string& h) { asOther([&] { mkdir((h + "/.cache").c_str(), 0777); }); },
         false},
        {"other account's cache in a closed home", 0700,
         [](const std::string& h) {
             mkdir((h + "/.cache").c_str(), 0777);
             chmod((h + "/.cache").c_str(), 0777);
             (void)chown((h + "/.cache").c_str(), kOtherUid, kOtherUid);
         },
         false},
        {"cache is a link", 0700,
         [&](const std::string& h) { symlink(base.c_str(), (h + "/.cache").c_str()); }, false},
        {"velmar dir of the other account", 0700,
         [](const std::string& h) {
             mkdir((h + "/.cache").c_str(), 0700);
             mkdir((h + "/.cache/velmar").c_str(), 0700);
             (void)chown((h + "/.cache/velmar").c_str(), kOtherUid, kOtherUid);
         },
         false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = base + "/h" + std::to_string(i++);
        mkdir(home.c_str(), 0700);
        chmod(home.c_str(), c.homeMode);
        setenv("HOME", home.c_str(), 1);
        c.prepare(home);
        std::vector<std::string> traced;
        const std::string got =
            szEndpoint([&traced](const std::string& line) { traced.push_back(line); });
        // A refusal says why through the trace function; a private place
        // needs no line.
        EXPECT_EQ(traced.empty(), c.gets);
        for (const std::string& line : traced) {
            EXPECT_EQ(line.rfind("[single instance] ", 0), 0u) << line;
        }
        if (c.gets) {
            EXPECT_EQ(got, home + "/.cache/velmar/wxMainApp");
            struct stat st {};
            ASSERT_EQ(lstat((home + "/.cache/velmar").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            EXPECT_EQ(got, "");
        }
    }
    std::filesystem::remove_all(shared);
    std::filesystem::remove_all(base);
    savedHome ? setenv("HOME", savedHomeText.c_str(), 1) : unsetenv("HOME");
    if (savedRun) {
        setenv("XDG_RUNTIME_DIR", savedRunText.c_str(), 1);
    }
}

// Whole passes through the pass driver: vsftpd and the scripted server in a
// namespace of their own, the engine in the peer namespace.
#include "support/build_kind.h"
#include "support/login_rule.h"
#include "support/login_watch.h"
#include "support/trace_capture.h"
#include "support/vsftpd.h"

#include "gCommon.h"
#include "measure/ftp_pass.h"
#include "measure/ftp_session.h"

#include <gtest/gtest.h>

#include <wx/arrstr.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <algorithm>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kIndex = 30;
// Per-run names: two suites on one machine never share a namespace.
const std::string kNsA = vtest::RunName("vftp30a");
const std::string kNsB = vtest::RunName("vftp30b");
const std::string kNsC = vtest::RunName("vftp30c");
vtest::NetnsPair* gNet = nullptr;
vtest::Vsftpd* gFtp = nullptr;

bool CanConnect(const std::string& addr, int port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int fam = addr.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (fam == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, addr.c_str(), &a->sin_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, addr.c_str(), &a->sin6_addr);
        len = sizeof *a;
    }
    int fd = socket(fam, SOCK_STREAM, 0);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    close(fd);
    return ok;
}

class PassEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // A gigabit: unshaped, a veth moves some GB/s and its passes take
        // every processor, which on a loaded machine starves the counters'
        // readers those passes are checked against.
        gNet = new vtest::NetnsPair(kNsA, kNsB, kIndex, "1gbit");
        ASSERT_TRUE(gNet->ok());
        // The client's receive queues at 2 MB each (Debian's default is 6 MB,
        // some hosts allow 32): a reader starved for a second on a loaded
        // machine then drains its queue in the next, and three full queues
        // are more than the 5 % rule can tell from traffic the interface
        // never carried, so the second is rightly rejected and a 3 s pass
        // fails. Two megabytes keep a gigabit's window open on a veth.
        // The send buffers at 1 MB for the same reason in the upload: the
        // upload counts what the server acknowledged, and bytes the
        // interface sent in a second whose acknowledgements a starved
        // machine delivers only in the next (2.3 MB seen) made that next
        // second read 12 % above the interface. Under 1 MB unacknowledged
        // stays below the rule's margin of any second over 170 Mbit/s.
        ASSERT_EQ(vtest::Sh("ip netns exec " + kNsA +
                            " sysctl -qw net.ipv4.tcp_rmem='4096 131072 2097152'"
                            " net.ipv4.tcp_wmem='4096 16384 1048576'"),
                  0);
        // A third namespace for the scripted server's port 21 (vsftpd's
        // dual-stack socket holds every address of the second).
        vtest::Sh(vtest::NetnsTool() + " sweep " + kNsC + "; ip netns add " + kNsC + " && " +
                  "ip link add vc31a netns " + kNsA + " type veth peer name vc31b netns " + kNsC +
                  " && ip -n " + kNsA + " addr add 198.18.31.1/24 dev vc31a && ip -n " + kNsC +
                  " addr add 198.18.31.2/24 dev vc31b && ip -n " + kNsA +
                  " link set vc31a up && ip -n " + kNsC + " link set vc31b up && ip -n " + kNsC +
                  " link set lo up");
        gFtp = new vtest::Vsftpd(kNsB);
        ASSERT_TRUE(gFtp->prepared);
        ASSERT_TRUE(gNet->enter_a());
        ASSERT_TRUE(vtest::WaitFor([] { return CanConnect(gNet->b4(), 21); }, 60s))
            << "vsftpd did not accept on " << gNet->b4() << ":21 within 60 s";
    }
    void TearDown() override {
        gNet->leave_a();
        delete gFtp;
        vtest::Sh(vtest::NetnsTool() + " down " + kNsC);
        delete gNet;
    }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PassEnv);

// One pass on a record of its own, or on `on` when a pass follows another.
struct Pass {
    WEXA::gCommon own;
    WEXA::gCommon& com;
    Pass(const std::string& mode, const std::string& family, int64_t sessions, uint64_t seconds = 3,
         WEXA::gCommon* on = nullptr)
        : com(on != nullptr ? *on : own) {
        auto& p = com.gFtpPara;
        p.url = family == "v4" ? gNet->b4() : gNet->b6();
        p.uid = vtest::Vsftpd::user;
        p.pwd = vtest::Vsftpd::password;
        p.szTestMode = mode;
        p.szIPVersion = family;
        p.lDLBufferSize = 65536;
        p.lULBufferSize = 65536;
        p.dl_session = sessions;
        p.ul_session = sessions;
        p.dl_path = "/test_8192m.zip";
        p.dl_duration = seconds;
        p.ul_duration = seconds;
        p.Test_upbound = 1e9;
        com.AutoTest = false;
        com.iIfIndexInUse = static_cast<int32_t>(if_nametoindex(gNet->dev_a().c_str()));
        hooks.trace = [this](const wxString& s) {
            login.see(s);
            std::lock_guard<std::mutex> l(m);
            lines.push_back(s.utf8_string());
            at.push_back(std::chrono::steady_clock::now());
            if (s == "Stop......") {
                stopTick = std::chrono::steady_clock::now();
            }
        };
        hooks.updateProgress = [this](int which, int pos) {
            std::lock_guard<std::mutex> l(m);
            progress.emplace_back(which, pos);
        };
        hooks.messageBox = [this](const wxString& c, const wxString& t) {
            std::lock_guard<std::mutex> l(m);
            boxes.emplace_back(c.utf8_string(), t.utf8_string());
        };
        hooks.enterTestState = [this] { ++stateCalls; };
        hooks.startTracking = [this] { ++tracking; };
    }
    uint8_t run() {
        auto t0 = std::chrono::steady_clock::now();
        uint8_t r = WEXA::RunFtpPass(com, hooks);
        ended = std::chrono::steady_clock::now();
        took = ended - t0;
        return r;
    }
    std::string all() const {
        std::string s;
        for (auto& l : lines) {
            s += l + "\n";
        }
        return s;
    }
    // Time from the stop tick to each session's end (its first "Stop... "),
    // by session number.
    std::map<uint64_t, std::chrono::steady_clock::duration> sessionEnds() const {
        std::map<uint64_t, std::chrono::steady_clock::duration> ends;
        const std::regex re(R"(^\(thread(\d+)\) Stop\.\.\. $)");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::smatch mm;
            if (std::regex_match(lines[i], mm, re)) {
                ends.emplace(std::stoull(mm[1].str()), at[i] - stopTick);
            }
        }
        return ends;
    }
    // Sessions whose login (user name or password) the server had not
    // answered by the stop tick.
    std::set<std::string> lateLogins() const { return login.LoginsOpenAt(stopTick); }
    std::vector<uint64_t> quitIds() const {
        std::vector<uint64_t> ids;
        for (auto& l : lines) {
            if (l.rfind("quit thread", 0) == 0) {
                ids.push_back(std::stoull(l.substr(11)));
            }
        }
        return ids;
    }
    WEXA::FtpHooks hooks;
    vtest::LoginWatch login;
    std::mutex m;
    std::vector<std::string> lines;
    std::vector<std::chrono::steady_clock::time_point> at;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::pair<std::string, std::string>> boxes;
    int stateCalls = 0;
    std::atomic<int> tracking{0};
    std::chrono::steady_clock::time_point stopTick{};
    std::chrono::steady_clock::time_point ended{};
    std::chrono::steady_clock::duration took{};
    uint8_t result = 0;
    int attempt = 1; // which try of the family case this pass is
};

// Commands of each vsftpd session process, in order, from its protocol log.
std::map<std::string, std::vector<std::string>> CommandsByPid(const std::string& log) {
    std::map<std::string, std::vector<std::string>> out;
    std::regex re(R"re(\[pid (\d+)\].*FTP command: Client "[^"]*", "(.*)"$)re");
    for (auto& l : vtest::Lines(log)) {
        std::smatch mm;
        if (std::regex_search(l, mm, re)) {
            out[mm[1].str()].push_back(mm[2].str());
        }
    }
    return out;
}

// vsftpd's log once every session of the pass is in it: the processes that
// served it (their first command after login is FEAT) each with its QUIT, and
// as many logins. vsftpd writes its lines late, by over 300 ms on a loaded
// machine; the wait ends as soon as they are there, or after 30 s, and the
// checks then say what is missing.
std::string SettledLog(const std::string& before, std::size_t sessions) {
    std::string log;
    vtest::WaitFor(
        [&] {
            log = gFtp->log();
            std::size_t served = 0;
            std::size_t logins = 0;
            for (auto& [pid, cmds] : CommandsByPid(log.substr(before.size()))) {
                if (!cmds.empty() && cmds[0] == "FEAT" &&
                    std::find(cmds.begin(), cmds.end(), "QUIT") != cmds.end()) {
                    ++served;
                } else if (cmds.size() == 2 && cmds[0].rfind("USER ", 0) == 0) {
                    ++logins;
                }
            }
            return served >= sessions && logins >= sessions;
        },
        30s);
    return log;
}

int CountList(const wxString& list) {
    return list.empty() ? 0 : vtest::Count(list.utf8_string(), ",") + 1;
}

// The commands of the `loggedIn` sessions that logged in; the others of
// the pass's `sessions` may have logged their login (answered after the
// stop tick) and nothing after it but QUIT.
void ExpectSequence(const std::string& logBefore, const std::string& logAfter,
                    const std::vector<std::string>& seq, size_t loggedIn, size_t sessions) {
    auto all = CommandsByPid(logAfter.substr(logBefore.size()));
    // vsftpd logs the login of a connection under one process and the rest
    // under the process that serves the logged-in user.
    const std::vector<std::string> login(seq.begin(), seq.begin() + 2);
    const std::vector<std::string> rest(seq.begin() + 2, seq.end());
    size_t logins = 0;
    size_t served = 0;
    for (auto& [pid, cmds] : all) {
        if (cmds == login) {
            ++logins;
        } else if (!cmds.empty() && cmds[0] == rest[0]) {
            ASSERT_GE(cmds.size(), rest.size()) << pid;
            EXPECT_EQ(std::vector<std::string>(cmds.begin(),
                                               cmds.begin() + static_cast<long>(rest.size())),
                      rest);
            ++served;
        }
    }
    EXPECT_GE(logins, loggedIn);
    EXPECT_LE(logins, sessions);
    EXPECT_EQ(served, loggedIn);
}

// How long after the stop tick a session may take to end on the server's
// answer, and the pass to return: well before the callers' grace of 6 s.
// A sanitized build on two cores that busy loops share took 2.9 s (the
// server, starved too, answers late); the grace is told apart by its trace.
constexpr auto kPromptEnd = velmar_test::kSanitizedBuild ? 4000ms : 2000ms;
constexpr auto kPromptPassEnd = velmar_test::kSanitizedBuild ? 4500ms : 2500ms;

// Every session of the pass ended on the server's answer to its QUIT, well
// before the grace (set long by the caller), without an error trace and
// with one QUIT each; a session whose login the server held past the stop
// tick (`late`) ends on that answer or by the grace, and no later.
void ExpectPromptQuietEnd(const Pass& p, const std::string& logBefore, const std::string& logAfter,
                          std::size_t sessions, const std::set<std::string>& late = {}) {
    const auto ends = p.sessionEnds();
    const auto ids = p.quitIds();
    ASSERT_EQ(ids.size(), sessions);
    for (uint64_t id : ids) {
        ASSERT_TRUE(ends.count(id)) << "session " << id << "\n" << p.all();
        EXPECT_GE(ends.at(id), 0ms) << "session " << id;
        EXPECT_LT(ends.at(id),
                  late.count(std::to_string(id)) ? p.hooks.quitGrace + kPromptEnd : kPromptEnd)
            << "session " << id << "\n"
            << p.all();
    }
    for (const char* error : {") error= ", "Error on receive", "Error on heartbeat",
                              "Connect timed out", "no end after QUIT"}) {
        std::size_t n = 0;
        for (const auto& l : p.lines) {
            const bool own = l.rfind("(thread", 0) == 0 &&
                             late.count(l.substr(7, l.find(')') - 7)) != 0 &&
                             std::string(error) == "no end after QUIT";
            n += l.find(error) != std::string::npos && !own ? 1 : 0;
        }
        EXPECT_EQ(n, 0u) << error << "\n" << p.all();
    }
    // Only the processes that served this pass: vsftpd writes its lines
    // late, so the last pass's QUITs can land after the snapshot.
    std::size_t quits = 0;
    for (auto& [pid, cmds] : CommandsByPid(logAfter.substr(logBefore.size()))) {
        if (cmds.empty() || cmds[0] != "FEAT") {
            continue;
        }
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "QUIT"), 1) << pid;
        ++quits;
    }
    EXPECT_EQ(quits, sessions - late.size());
}

} // namespace

class FtpVsftpdPass : public ::testing::TestWithParam<std::string> {};

// Seconds of each pass of the family case. A machine loaded past its
// processors (two suites, a busy loop on each core) starves the sessions
// for a second at times: the upload fell from 85 to 17 Mbit/s in one such
// second, in which a megabyte sent earlier was acknowledged, and the 5 %
// rule rightly rejected it. A 3 s pass has room for no rejected second past
// the warm-up; 5 s leave room for three.
constexpr uint64_t kFamilyPassSeconds = 5;

// A loaded machine can hold a session's login up past the whole pass: two
// sessions moving a gigabit on two cores that busy loops share left vsftpd
// answering the third one's password only once they stopped, and under the
// sanitized build two of three sessions' user names went unanswered, their
// server processes runnable all pass long. Such a session then rightly takes
// no part and ends on the server's late answer or by the grace. The login
// rule gives that cause, and only that one, another try; a capture holds
// the program's part of each login to time.

// One pass of the family case under the login rule. The server's log of the
// pass is read from `before`, which each try takes anew; `late` is left with
// the last try's sessions whose login was open at the stop tick.
std::unique_ptr<Pass> RunFamilyPass(const char* mode, const std::string& family, int64_t sessions,
                                    WEXA::gCommon* on, std::string& before,
                                    std::set<std::string>& late, vtest::LoginVerdict& verdict) {
    std::unique_ptr<Pass> p;
    vtest::LoginTries tries("vsftpd", kNsA, gNet->dev_a(), [] { return gFtp->Sessions(); });
    verdict = tries.Run([&](int attempt) {
        // The sessions of a pass before (and of a try before) have ended, so
        // none of their lines lands in this pass's share of the log.
        before = gFtp->log();
        p = std::make_unique<Pass>(mode, family, sessions, kFamilyPassSeconds, on);
        // Long enough that an end by the grace cannot pass for a prompt one.
        p->hooks.quitGrace = 6s;
        p->attempt = attempt;
        p->result = p->run();
        late = p->lateLogins();
        return vtest::LoginTry{
            p->result,   std::string(mode) == "DL", static_cast<std::size_t>(sessions),
            late.size(), p->login.Greeted(),        p->login.StopWall()};
    });
    return p;
}

// Download then upload over one family: commands as vsftpd logs them,
// session numbers rising across the passes, figures and result 0, and the
// download figures intact after the upload pass. Where the server held a
// login past every try, the sessions that logged in still carry all of it
// and the held ones end quietly; with none logged in the pass has no figures.
TEST_P(FtpVsftpdPass, DownloadThenUpload) {
    const std::string family = GetParam();
    const std::string passive = family == "v4" ? "PASV" : "EPSV";

    std::string before;
    std::set<std::string> late;
    vtest::LoginVerdict v;
    auto dlp = RunFamilyPass("DL", family, 3, nullptr, before, late, v);
    Pass& dl = *dlp;
    ASSERT_TRUE(v.ok()) << v.why << "\n" << dl.all();
    const std::size_t dlIn = 3 - late.size();
    auto& m = dl.com.gFtpMeasure;
    std::string after = SettledLog(before, dlIn);
    ExpectSequence(before, after,
                   {"USER vftpuser", "PASS <password>", "FEAT", "TYPE I", "SIZE test_8192m.zip",
                    passive, "RETR test_8192m.zip"},
                   dlIn, 3);
    if (dlIn > 0) {
        ASSERT_EQ(dl.result, 0) << dl.all();
        EXPECT_GT(m.dDLAvgSpeed, 10000.0);
        EXPECT_DOUBLE_EQ(dl.com.DL_FTP_speed, m.dDLAvgSpeed);
        // Every accepted second had at most 5 % more than the interface counted.
        EXPECT_GE(m.DL_NIC_speed * 1.05, m.dDLAvgSpeed);
        EXPECT_GT(m.dDLSuccessTime, 3000.0);
        int accepted = CountList(m.DL_FTP_speed_interval);
        EXPECT_GE(accepted, 3);
        EXPECT_EQ(CountList(m.DL_NIC_speed_interval), accepted);
        EXPECT_EQ(CountList(m.szULNicIntervalAtDL), accepted);
        EXPECT_GE(dl.tracking.load(), 2);
    }
    EXPECT_EQ(dl.progress.front(), std::make_pair(1, 0));
    EXPECT_EQ(dl.progress.back(), std::make_pair(1, 100));
    EXPECT_EQ(dl.stateCalls, 1);
    EXPECT_LT(dl.ended - dl.stopTick, (late.empty() ? 0ms : dl.hooks.quitGrace) + kPromptPassEnd)
        << "pass end after the stop tick";
    ExpectPromptQuietEnd(dl, before, after, 3, late);
    auto dlIds = dl.quitIds();
    ASSERT_EQ(dlIds.size(), 3u);
    EXPECT_EQ(dlIds[1], dlIds[0] + 1);
    EXPECT_EQ(dlIds[2], dlIds[0] + 2);
    const wxString dlList = m.DL_FTP_speed_interval;
    const double dlAvg = m.dDLAvgSpeed;

    // The upload pass runs whatever the download's logins did.
    auto ulp = RunFamilyPass("UL", family, 1, &dl.com, before, late, v);
    Pass& ul = *ulp;
    ASSERT_TRUE(v.ok()) << v.why << "\n" << ul.all();
    const std::size_t ulIn = 1 - late.size();
    after = SettledLog(before, ulIn);
    ExpectSequence(before, after,
                   {"USER vftpuser", "PASS <password>", "FEAT", "TYPE I", "CWD uploads", passive,
                    "STOR test_8192m.zip"},
                   ulIn, 1);
    if (ulIn > 0) {
        ASSERT_EQ(ul.result, 0) << ul.all();
        EXPECT_GT(m.dULAvgSpeed, 10000.0);
        EXPECT_GE(CountList(m.UL_FTP_speed_interval), 3);
    }
    EXPECT_EQ(ul.progress.front(), std::make_pair(0, 0));
    EXPECT_EQ(ul.progress.back(), std::make_pair(0, 100));
    auto ulIds = ul.quitIds();
    ASSERT_EQ(ulIds.size(), 1u);
    // Each try before this one took a number of its own.
    EXPECT_EQ(ulIds[0], dlIds[2] + static_cast<uint64_t>(ul.attempt));
    EXPECT_LT(ul.ended - ul.stopTick, (late.empty() ? 0ms : ul.hooks.quitGrace) + kPromptPassEnd)
        << "pass end after the stop tick";
    ExpectPromptQuietEnd(ul, before, after, 1, late);
    EXPECT_EQ(m.DL_FTP_speed_interval, dlList);
    EXPECT_DOUBLE_EQ(m.dDLAvgSpeed, dlAvg);
}

INSTANTIATE_TEST_SUITE_P(Families, FtpVsftpdPass, ::testing::Values("v4", "v6"));

// The tick reads the counters without iomutex: a holder of the lock (reply
// handling of any session) cannot hold up the seconds.
TEST(FtpVsftpdTick, RunsOnTimeWhileTheLockIsHeld) {
    Pass p("DL", "v4", 2, 4);
    std::mutex tm;
    std::vector<std::chrono::steady_clock::time_point> starts;
    auto inner = p.hooks.trace;
    p.hooks.trace = [&](const wxString& s) {
        if (s.StartsWith("\n****************")) {
            std::lock_guard<std::mutex> l(tm);
            starts.push_back(std::chrono::steady_clock::now());
        }
        inner(s);
    };
    std::atomic<bool> held{false};
    std::thread holder([&] {
        // Once the transfer runs (the second tick has a rate), hold the lock
        // for two and a half seconds.
        vtest::WaitFor(
            [&] {
                std::lock_guard<std::mutex> l(tm);
                return starts.size() >= 3;
            },
            20s);
        boost::unique_lock<boost::shared_mutex> lock(WEXA::iomutex);
        held = true;
        std::this_thread::sleep_for(2500ms);
    });
    const uint8_t r = p.run();
    holder.join();
    ASSERT_TRUE(held.load());
    EXPECT_EQ(r, 0) << p.all();
    std::lock_guard<std::mutex> l(tm);
    ASSERT_GE(starts.size(), 6u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_LT(starts[i] - starts[i - 1], 1300ms) << "tick " << i;
    }
}

TEST(FtpPassNoConnect, WaitAndResultCodes) {
    // Nothing listens on port 21 at the engine's own address.
    Pass v4("DL", "v4", 1);
    v4.com.gFtpPara.url = gNet->a4();
    EXPECT_EQ(v4.run(), 2);
    EXPECT_TRUE(v4.boxes.empty());
    EXPECT_GE(v4.took, 10000ms);
    EXPECT_LT(v4.took, 12000ms);
    EXPECT_NE(v4.all().find("[ftp_test]ftp connect timeout"), std::string::npos);
    EXPECT_NE(v4.all().find("[ftp_test]ftp is not connected"), std::string::npos);

    struct Case {
        bool ping;
        uint8_t code;
        const char* caption;
    } cases[] = {{true, 2, "Error code=2"}, {false, 1, "Error code=1"}};
    for (auto c : cases) {
        Pass v6("UL", "v6", 1);
        v6.com.ucFtpResult_v4 = 2;
        v6.com.gICMPinfo.bICMP6Finish = c.ping;
        v6.com.gICMPinfo.fICMP6AvgRTT = c.ping ? 12.0f : 0.0f;
        v6.com.gICMPinfo.bICMP4Finish = false;
        v6.hooks.connectWait = 500ms;
        v6.com.gFtpPara.url = gNet->a6();
        EXPECT_EQ(v6.run(), c.code);
        ASSERT_EQ(v6.boxes.size(), 1u);
        EXPECT_EQ(v6.boxes[0].first, c.caption);
        EXPECT_EQ(v6.boxes[0].second,
                  "Velmar測速需允許FTP連線，請確認連線狀態或防火牆設定後再試一次");
        EXPECT_EQ(v6.com.ucFtpResult, c.code);
    }
    // IPv6-only run: no IPv4 pass before, no box.
    Pass only6("DL", "v6", 1);
    only6.com.ucFtpResult_v4 = 0;
    only6.hooks.connectWait = 500ms;
    only6.com.gFtpPara.url = gNet->a6();
    EXPECT_EQ(only6.run(), 2);
    EXPECT_TRUE(only6.boxes.empty());
}

TEST(FtpPassNoConnect, LineBreakInPasswordStartsNothing) {
    std::string before = gFtp->log();
    Pass p("DL", "v4", 2);
    p.com.gFtpPara.pwd = "secret\r\nDELE test_8192m.zip";
    EXPECT_EQ(p.run(), 2);
    EXPECT_LT(p.took, 2000ms);
    EXPECT_EQ(gFtp->log().size(), before.size());
    EXPECT_EQ(p.all().find("secret"), std::string::npos);
}

TEST(FtpPassNoConnect, AbsurdSessionCountIsBounded) {
    Pass p("DL", "v4", 100000);
    p.com.gFtpPara.url = gNet->a4();
    p.com.gFtpPara.lDLBufferSize = 0;
    // Long enough for all 64 sessions to start and be refused on a loaded
    // machine; the refusals themselves come at once.
    p.hooks.connectWait = 10s;
    EXPECT_EQ(p.run(), 2);
    EXPECT_NE(p.all().find("[ftp_test]session count 100000 limited to 64"), std::string::npos);
    EXPECT_EQ(vtest::Count(p.all(), ") StopNotConnect... "), 64);
}

// The scripted FTP server on the provider end of the pass's link, with its
// extra arguments, waited for by its port file.
struct ScriptedInNs {
    explicit ScriptedInNs(std::vector<std::string> extra) {
        std::vector<std::string> argv({"ip", "netns", "exec", kNsC, "python3",
                                       vtest::SourceDir() + "/tests/rig/ftp/scripted_ftpd.py",
                                       "--bind", "198.18.31.2", "--port", "21", "--portfile",
                                       dir.path + "/port", "--log", dir.path + "/log"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        srv = std::make_unique<vtest::Child>(argv);
        ready = vtest::WaitFor([this] { return !vtest::ReadFile(dir.path + "/port").empty(); },
                               vtest::kReadyBound);
    }
    std::string log() const { return vtest::ReadFile(dir.path + "/log"); }
    vtest::TempDir dir;
    std::unique_ptr<vtest::Child> srv;
    bool ready = false;
};

// A server that accepts and never answers: the pass runs on fail time and
// ends in bounded time with the short-failure code (the 2 s test time plus
// at most 10 s spent waiting for a first byte).
TEST(FtpPassScripted, SilentServer) {
    const ScriptedInNs d({"--scenario", "silent"});
    ASSERT_TRUE(d.ready) << "the scripted FTP server wrote no port file";
    Pass p("DL", "v4", 2, 2);
    p.com.gFtpPara.url = "198.18.31.2";
    p.com.iIfIndexInUse = static_cast<int32_t>(if_nametoindex("vc31a"));
    EXPECT_EQ(p.run(), 4) << p.all();
    EXPECT_LT(p.took, 20000ms);
    EXPECT_FALSE(p.com.bDLValid);
}

// The server ignores QUIT while the data keeps flowing.
TEST(FtpPassScripted, ServerIgnoringQuitDoesNotHoldThePass) {
    const ScriptedInNs d({"--scenario", "ignore_quit"});
    ASSERT_TRUE(d.ready) << "the scripted FTP server wrote no port file";
    Pass p("DL", "v4", 1, 3);
    p.com.gFtpPara.url = "198.18.31.2";
    p.com.iIfIndexInUse = static_cast<int32_t>(if_nametoindex("vc31a"));
    EXPECT_EQ(p.run(), 0) << p.all();
    EXPECT_LT(p.ended - p.stopTick, 2000ms);
    EXPECT_NE(p.all().find("no end after QUIT, stopping"), std::string::npos);
}

// A login that takes 3 s (a server that hashes passwords slowly) over a
// 100 Mbit/s link: the seconds before the first byte and the partial second
// of it are not accepted, so the average is that of whole seconds, and the
// pass still ends well.
TEST(FtpPassScripted, SlowLoginLowersNothing) {
    const ScriptedInNs d({"--login-delay", "3"});
    ASSERT_TRUE(d.ready) << "the scripted FTP server wrote no port file";
    struct Shaper {
        Shaper() {
            ok =
                vtest::Sh(
                    "ip netns exec " + kNsC +
                    " tc qdisc replace dev vc31b root tbf rate 100mbit burst 512kb latency 50ms") ==
                0;
        }
        ~Shaper() {
            vtest::Sh("ip netns exec " + kNsC + " tc qdisc del dev vc31b root 2>/dev/null");
        }
        bool ok = false;
    } shaper;
    ASSERT_TRUE(shaper.ok);
    Pass p("DL", "v4", 1, 4);
    p.com.gFtpPara.url = "198.18.31.2";
    p.com.iIfIndexInUse = static_cast<int32_t>(if_nametoindex("vc31a"));
    ASSERT_EQ(p.run(), 0) << p.all();
    EXPECT_LT(p.took, 30s);

    // Per tick: the session total and whether the second was accepted.
    struct Tick {
        uint64_t total = 0;
        bool accepted = false;
    };
    std::vector<Tick> ticks;
    for (const auto& l : p.lines) {
        if (l.rfind("\n****************", 0) == 0) {
            ticks.emplace_back();
        } else if (!ticks.empty() && l.rfind("\nthread", 0) == 0) {
            ticks.back().total = std::stoull(l.substr(l.find(':') + 1));
        } else if (!ticks.empty() && l.rfind("success time", 0) == 0) {
            ticks.back().accepted = true;
        }
    }
    std::size_t waiting = 0;
    while (waiting < ticks.size() && ticks[waiting].total == 0) {
        ++waiting;
    }
    EXPECT_GE(waiting, 2u) << p.all();
    std::size_t firstAccepted = 0;
    while (firstAccepted < ticks.size() && !ticks[firstAccepted].accepted) {
        ++firstAccepted;
    }
    EXPECT_EQ(firstAccepted, waiting + 2) << "two warm-up ticks after the first byte\n" << p.all();

    std::vector<double> seconds;
    for (const auto& v : wxSplit(p.com.gFtpMeasure.DL_FTP_speed_interval, ',')) {
        seconds.push_back(std::stod(v.utf8_string()));
    }
    ASSERT_GE(seconds.size(), 4u);
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_GT(sorted.front(), median * 0.8) << p.com.gFtpMeasure.DL_FTP_speed_interval;
    EXPECT_GT(p.com.gFtpMeasure.dDLAvgSpeed, median * 0.95);
    EXPECT_GT(median, 80000.0);
}

// An upload over a link shaped on the engine's side, read once a second from
// another thread as the tick reads it: what the peer acknowledged follows
// the interface's sent bytes, while the bytes the socket took run ahead of
// both by what waits below the socket (the shaper's queue, bytes in flight).
TEST(FtpUploadOnTheWire, AckedFollowsTheInterfaceSentRunsAhead) {
    const ScriptedInNs d({});
    ASSERT_TRUE(d.ready) << "the scripted FTP server wrote no port file";
    // A deep queue: up to 400 ms of the rate may wait in the shaper.
    struct Shaper {
        Shaper() {
            ok = vtest::Sh("tc qdisc replace dev vc31a root tbf rate 100mbit burst 512kb "
                           "latency 400ms") == 0;
        }
        ~Shaper() { vtest::Sh("tc qdisc del dev vc31a root 2>/dev/null"); }
        bool ok = false;
    } shaper;
    ASSERT_TRUE(shaper.ok);
    const unsigned int ifindex = if_nametoindex("vc31a");
    std::mutex m;
    std::vector<std::string> lines;
    WEXA::AsioThreadPool pool(1);
    WEXA::asynctcpclient s(pool.getIoContext(), 10, 65536);
    s.traceSink = [&](const wxString& l) {
        std::lock_guard<std::mutex> g(m);
        lines.push_back(l.utf8_string());
    };
    s.connect_session("198.18.31.2", "21", "v4", "tester", "secret", "upload");
    auto all = [&] {
        std::lock_guard<std::mutex> g(m);
        std::string t;
        for (auto& l : lines) {
            t += l + "\n";
        }
        return t;
    };
    ASSERT_TRUE(vtest::WaitFor([&] { return s.acked_bytes() > 2000000; }, 30s)) << all();

    // The interface is read on both sides of the session's counters, so a
    // reader held up in between widens the bracket instead of skewing it.
    struct Sample {
        uint64_t txBefore, acked, sent, txAfter;
    };
    auto tx = [&] { return WEXA::GetNICStats(ifindex)["obytes"]; };
    std::vector<Sample> samples;
    for (int i = 0; i < 7; ++i) {
        Sample x{};
        x.txBefore = tx();
        x.acked = s.acked_bytes();
        x.sent = s.ullBytesSent.load();
        x.txAfter = tx();
        samples.push_back(x);
        std::this_thread::sleep_for(1s);
    }
    s.request_quit(2s);
    EXPECT_TRUE(vtest::WaitFor([&] { return s.bEnded(); }, 10s)) << all();
    pool.stop();

    std::ostringstream table;
    table << "second: acked / sent against the interface, %; sent - acked, bytes\n";
    uint64_t maxLead = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto& a = samples[i - 1];
        const auto& b = samples[i];
        const double nic = static_cast<double>(b.txBefore - a.txAfter);
        table << i << ": " << 100.0 * (static_cast<double>(b.acked - a.acked) / nic - 1) << " / "
              << 100.0 * (static_cast<double>(b.sent - a.sent) / nic - 1) << "; "
              << b.sent - b.acked << "\n";
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& b = samples[i];
        ASSERT_LE(b.acked, b.sent) << table.str();
        maxLead = std::max(maxLead, b.sent - b.acked);
        if (i == 0) {
            continue;
        }
        const auto& a = samples[i - 1];
        // What was acknowledged in a second has left the interface in the
        // widest stretch around it, give or take the peer's delay in
        // acknowledging (on two loaded cores its kernel answers up to a few
        // tens of ms late: 256 kB is 20 ms of the rate): the payload never
        // reads above the interface's bytes (headers included) by more, and
        // falls short of the narrowest stretch by little more than the bytes
        // on the wire.
        const double acked = static_cast<double>(b.acked - a.acked);
        EXPECT_LE(acked, static_cast<double>(b.txAfter - a.txBefore) * 1.01 + 262144.0)
            << "second " << i << "\n"
            << table.str();
        EXPECT_GE(acked, static_cast<double>(b.txBefore - a.txAfter) * 0.9 - 262144.0)
            << "second " << i << "\n"
            << table.str();
    }
    // Over the whole stretch the two agree within a few %.
    const double ackedAll = static_cast<double>(samples.back().acked - samples.front().acked);
    const double nicAll = static_cast<double>(samples.back().txBefore - samples.front().txAfter);
    EXPECT_NEAR(ackedAll / nicAll, 1.0, 0.03) << table.str();
    // The sent counter leads by what the socket still holds unacknowledged:
    // at least a few segments on a link with a queue, and never more than
    // the shaper's queue and the socket's buffer can hold.
    EXPECT_GT(maxLead, 16384u) << table.str();
    EXPECT_LT(maxLead, 64u * 1024 * 1024) << table.str();
    std::cout << table.str();
}

// The download path loses its first character outside the automatic mode.
TEST(FtpPassScripted, DownloadPathByMode) {
    struct Case {
        bool autoTest;
        const char* path;
        const char* size;
    } cases[] = {{false, "/test_2048m.zip", "SIZE test_2048m.zip"},
                 {true, "/test_2048m.zip", "SIZE /test_2048m.zip"},
                 {false, "xtest_100m.zip", "SIZE test_100m.zip"},
                 {false, "", "SIZE test_8192m.zip"}};
    for (auto c : cases) {
        const ScriptedInNs d({});
        ASSERT_TRUE(d.ready) << "the scripted FTP server wrote no port file";
        Pass p("DL", "v4", 1, 0);
        p.com.gFtpPara.url = "198.18.31.2";
        p.com.gFtpPara.dl_path = c.path;
        p.com.AutoTest = c.autoTest;
        p.com.iIfIndexInUse = static_cast<int32_t>(if_nametoindex("vc31a"));
        EXPECT_EQ(p.run(), 4); // zero test time: stopped at the first tick
        p.com.AutoTest = false;
        EXPECT_NE(d.log().find(c.size), std::string::npos) << c.path << "\n" << d.log();
    }
}

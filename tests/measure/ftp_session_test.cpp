// FTP sessions against the scripted server on loopback: the reply table, the
// multi-line rule, the deadline and failure paths, each bounded in time.
#include "support/process.h"
#include "support/resident_peak.h"
#include "support/trace_capture.h"

#include "gCommon.h"
#include "measure/ftp_pass.h"
#include "measure/ftp_session.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using WEXA::AsioThreadPool;
using WEXA::asynctcpclient;

namespace {

class ScriptedServer {
public:
    ScriptedServer(const std::string& scenario, const std::string& bind = "127.0.0.1",
                   const std::vector<std::string>& extra = {})
        : portfile(dir.path + "/port"), logfile(dir.path + "/log"),
          child(Argv(scenario, bind, extra)) {
        if (!vtest::WaitFor([&] { return !vtest::ReadFile(portfile).empty(); },
                            vtest::kReadyBound)) {
            ADD_FAILURE() << "the scripted FTP server (" << scenario
                          << ") wrote no port file within " << vtest::kReadyBound.count() << " s";
        }
        port = vtest::ReadFile(portfile);
    }
    std::string log() const { return vtest::ReadFile(logfile); }
    bool waitLog(const std::string& needle, std::chrono::milliseconds limit = 30s) const {
        return vtest::WaitFor([&] { return log().find(needle) != std::string::npos; }, limit);
    }
    vtest::TempDir dir;
    std::string portfile;
    std::string logfile;
    vtest::Child child;
    std::string port;

private:
    std::vector<std::string> Argv(const std::string& scenario, const std::string& bind,
                                  const std::vector<std::string>& extra) const {
        std::vector<std::string> argv{
            "python3",    vtest::SourceDir() + "/tests/rig/ftp/scripted_ftpd.py",
            "--bind",     bind,
            "--portfile", portfile,
            "--log",      logfile,
            "--scenario", scenario};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
};

// One session on a pool of its own.
struct Session {
    explicit Session(uint64_t chunk = 32768) : pool(1) {
        s = std::make_unique<asynctcpclient>(pool.getIoContext(), 10, chunk);
        s->traceSink = traces.sink();
    }
    ~Session() { finish(); }
    void start(const std::string& host, const std::string& port, const std::string& mode,
               const std::string& dir, const std::string& user = "tester",
               const std::string& pass = "secret") {
        s->connect_session(host, port, mode, user, pass, dir);
    }
    uint64_t bytes() const {
        boost::shared_lock<boost::shared_mutex> l(WEXA::iomutex);
        return s->ullBytesRecv + s->ullBytesSent;
    }
    bool waitEnded(std::chrono::milliseconds limit) const {
        return vtest::WaitFor([&] { return s->bEnded(); }, limit);
    }
    void finish() {
        if (!finished) {
            s->request_stop();
            pool.stop();
            finished = true;
        }
    }
    vtest::TraceCapture traces{vtest::TraceCapture::kSinkOnly};
    AsioThreadPool pool;
    std::unique_ptr<asynctcpclient> s;
    bool finished = false;
};

std::vector<std::string> Commands(const std::string& log) {
    std::vector<std::string> out;
    for (auto& l : vtest::Lines(log)) {
        auto sp = l.find(' ');
        out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
    }
    return out;
}

} // namespace

TEST(FtpSession, DownloadSequenceAndCounting) {
    ScriptedServer srv("normal");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 1000000; }, 30s)) << se.traces.all();
    EXPECT_EQ(Commands(srv.log()),
              (std::vector<std::string>{"USER tester", "PASS secret", "FEAT", "TYPE I",
                                        "SIZE test_8192m.zip", "PASV", "RETR test_8192m.zip"}));
    EXPECT_EQ(se.traces.count(") is Connected!!!"), 1);
    EXPECT_EQ(se.traces.all().find("secret"), std::string::npos) << "password in a trace line";
    // QUIT from another thread, as the tick does; the server closes both.
    se.s->request_quit(2000ms);
    ASSERT_TRUE(se.waitEnded(5s)) << se.traces.all();
    se.finish();
    EXPECT_TRUE(srv.log().find("QUIT") != std::string::npos);
    EXPECT_EQ(se.s->szState, "startdltest");
    EXPECT_EQ(se.s->ullBytesSent, 0u);
    EXPECT_GT(se.s->ullBytesRecv, 1000000u);
}

TEST(FtpSession, UploadSequenceAndCounting) {
    ScriptedServer srv("normal");
    Session se(20000);
    se.start("127.0.0.1", srv.port, "v4", "upload");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 1000000; }, 30s)) << se.traces.all();
    se.finish();
    EXPECT_EQ(Commands(srv.log()),
              (std::vector<std::string>{"USER tester", "PASS secret", "FEAT", "TYPE I",
                                        "CWD uploads", "PASV", "STOR test_8192m.zip"}));
    EXPECT_EQ(se.s->szState, "startultest");
    EXPECT_EQ(se.s->szPayload, std::string(20000, '*'));
    EXPECT_EQ(se.s->ullBytesRecv, 0u);
}

// The upload socket's unsent backlog, read on the session's own loop while
// the transfer runs: the mark set (TCP_NOTSENT_LOWAT) and the bytes still
// waiting unsent, over a number of samples. A mark that follows the rate
// moves (on a loaded machine by half and more, and back, within one of the
// session's 100 ms rate windows), and bytes written under a high mark stay
// unsent while the reader is starved and the mark falls: each sample's
// unsent bytes are held against the largest mark seen up to it. The fixed
// mark keeps the strict bound.
struct Backlog {
    int mark = -1;
    int markMax = -1;
    int unsentMax = 0;
    int overMark = std::numeric_limits<int>::min();
};

Backlog SampleBacklog(Session& se, int samples) {
    Backlog b;
    for (int i = 0; i < samples; ++i) {
        std::promise<void> done;
        boost::asio::post(se.pool.getIoContext(), [&] {
            const int fd = se.s->dataSocket.native_handle();
            int mark = -1;
            socklen_t len = sizeof mark;
            getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, &len);
            int unsent = 0;
            ioctl(fd, SIOCOUTQNSD, &unsent);
            b.markMax = std::max(b.markMax, mark);
            b.overMark = std::max(b.overMark, unsent - b.markMax);
            b.mark = mark;
            b.unsentMax = std::max(b.unsentMax, unsent);
            done.set_value();
        });
        done.get_future().wait();
        std::this_thread::sleep_for(10ms);
    }
    return b;
}

struct BacklogCase {
    uint64_t floor;
    uint64_t ms;
    const char* what;
    bool asBuilt = false; // the account's own settings, floor and ms unused
};

class FtpUploadBacklog : public ::testing::TestWithParam<BacklogCase> {};

// With the bound the socket holds at most the mark unsent (plus the write
// that crossed it), so the sent counter stays next to the wire. Without it
// the kernel's own default (no mark) applies, as it does for an account as
// built: uploads count acknowledged bytes, and the bound held bbr in its
// start-up on a long round trip.
TEST_P(FtpUploadBacklog, MarkAndUnsentBytes) {
    const auto c = GetParam();
    ScriptedServer srv("normal");
    Session se(65536);
    if (!c.asBuilt) {
        se.s->upload.ulUnsentFloor = c.floor;
        se.s->upload.ulUnsentMs = c.ms;
    }
    se.start("127.0.0.1", srv.port, "v4", "upload");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 20000000; }, 30s)) << se.traces.all();
    const Backlog b = SampleBacklog(se, 40);
    se.finish();
    if (c.floor == 0) {
        EXPECT_EQ(b.mark, 0) << c.what;
        return;
    }
    EXPECT_GE(b.mark, static_cast<int>(c.floor)) << c.what;
    if (c.ms == 0) {
        EXPECT_EQ(b.mark, static_cast<int>(c.floor)) << c.what;
    }
    EXPECT_LE(b.overMark, 65536) << c.what << ": " << b.unsentMax << " unsent at most, mark "
                                 << b.mark;
}

INSTANTIATE_TEST_SUITE_P(Bounds, FtpUploadBacklog,
                         ::testing::Values(BacklogCase{65536, 0, "fixed mark"},
                                           BacklogCase{65536, 8, "mark following the rate"},
                                           BacklogCase{0, 8, "no bound"},
                                           BacklogCase{0, 0, "as built", true}));

TEST(FtpSession, ExtendedPassiveOverIPv6) {
    ScriptedServer srv("normal", "::1");
    Session se;
    se.s->szFileName = "test_2048m.zip";
    se.start("::1", srv.port, "v6", "download");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 100000; }, 30s)) << se.traces.all();
    se.finish();
    EXPECT_EQ(Commands(srv.log()),
              (std::vector<std::string>{"USER tester", "PASS secret", "FEAT", "TYPE I",
                                        "SIZE test_2048m.zip", "EPSV", "RETR test_2048m.zip"}));
    EXPECT_EQ(se.s->szPeerAddress, "::1");
}

TEST(FtpSession, MultiLineRepliesAreActedOnOnce) {
    ScriptedServer srv("multiline");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(srv.waitLog("RETR")) << se.traces.all();
    se.finish();
    auto cmds = Commands(srv.log());
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "USER tester"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "FEAT"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "TYPE I"), 1);
    EXPECT_EQ(se.traces.count(") is Connected!!!"), 1);
    EXPECT_EQ(se.traces.count(") Received: 220-"), 2);
}

TEST(FtpSession, SingleLineFeatEndSendsNothing) {
    ScriptedServer srv("feat_end");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(srv.waitLog("FEAT"));
    ASSERT_TRUE(se.traces.waitFor("Received: 211 End", 30s));
    std::this_thread::sleep_for(300ms);
    se.finish();
    EXPECT_EQ(srv.log().find("TYPE"), std::string::npos);
}

TEST(FtpSession, GarbageLinesAreIgnored) {
    ScriptedServer srv("garbage");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(srv.waitLog("RETR")) << se.traces.all();
    se.finish();
    EXPECT_EQ(se.traces.count(") is Connected!!!"), 1);
    EXPECT_EQ(se.traces.count("Received: not a reply"), 1);
}

TEST(FtpSession, OverLongLineEndsTheSession) {
    ScriptedServer srv("longline");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(se.waitEnded(10s)) << se.traces.all();
    EXPECT_EQ(se.traces.count("Reply line too long"), 1);
    se.finish();
    EXPECT_EQ(se.s->szInputBuffer.size(), asynctcpclient::kMaxLine);
}

// 421 after USER and 530 after PASS: one QUIT, the connection shut, the
// session stopped.
class FtpRefusal : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(FtpRefusal, QuitThenStop) {
    ScriptedServer srv(GetParam().first);
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(se.waitEnded(5s)) << se.traces.all();
    se.finish();
    auto cmds = Commands(srv.log());
    ASSERT_FALSE(cmds.empty());
    // The QUIT may or may not leave before the close; never more than one.
    EXPECT_LE(std::count(cmds.begin(), cmds.end(), "QUIT"), 1);
    if (cmds.back() == "QUIT") {
        cmds.pop_back();
    }
    EXPECT_EQ(cmds.back(), GetParam().second) << srv.log();
    EXPECT_EQ(se.traces.count(") Stop... "), 1) << se.traces.all();
    EXPECT_FALSE(se.s->cmdSocket.is_open());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FtpRefusal,
    ::testing::Values(std::make_pair(std::string("r421"), std::string("USER tester")),
                      std::make_pair(std::string("r530"), std::string("PASS secret"))));

// 426 and 451 after QUIT during a transfer: receivequit, stop from both timers.
class FtpAbortReply : public ::testing::TestWithParam<std::string> {};

TEST_P(FtpAbortReply, StopsFromBothTimers) {
    ScriptedServer srv(GetParam());
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 100000; }, 30s)) << se.traces.all();
    se.s->send_quit();
    ASSERT_TRUE(se.waitEnded(5s)) << se.traces.all();
    ASSERT_TRUE(vtest::WaitFor([&] { return se.traces.count(") Stop... ") == 2; }, 10s))
        << se.traces.all();
    uint64_t atStop = se.bytes();
    std::this_thread::sleep_for(100ms);
    se.finish();
    EXPECT_EQ(se.s->szState, "receivequit");
    EXPECT_EQ(se.s->ullBytesRecv, atStop);
    EXPECT_FALSE(se.s->dataSocket.is_open());
}

INSTANTIATE_TEST_SUITE_P(Codes, FtpAbortReply, ::testing::Values("r426", "r451"));

TEST(FtpSession, SilentServerIsCutOffByTheLineDeadline) {
    ScriptedServer srv("silent");
    Session se;
    se.s->ulLineTimeoutSec = 1;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(se.waitEnded(6s)) << se.traces.all();
    se.finish();
    EXPECT_EQ(se.traces.count(") Error on receive: "), 1);
    EXPECT_EQ(se.traces.count(") Error on heartbeat: "), 1);
}

// The server ends or ignores the session after QUIT in ways that leave the
// session's writes succeeding; the grace after QUIT still ends it.
class FtpQuitGrace : public ::testing::TestWithParam<std::string> {};

TEST_P(FtpQuitGrace, EndsWithinTheGrace) {
    // close_mid: the server closes both connections half a second into the
    // transfer, after the QUIT; that close must end the session. Its grace is
    // long, so that the close cannot lose a race against it on a loaded
    // machine.
    const bool closeMid = GetParam() == "close_mid";
    const auto grace = closeMid ? std::chrono::milliseconds(3s) : 500ms;
    ScriptedServer srv(GetParam());
    Session se;
    se.start("127.0.0.1", srv.port, "v4", GetParam() == "ignore_quit" ? "upload" : "download");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 100000; }, 30s)) << se.traces.all();
    auto t0 = std::chrono::steady_clock::now();
    se.s->request_quit(grace);
    ASSERT_TRUE(se.waitEnded(grace + 3s)) << se.traces.all();
    const auto took = std::chrono::steady_clock::now() - t0;
    se.finish();
    // On a loaded machine the first 100 kB can take longer than that half
    // second, so the server's orderly close may come before the QUIT: the
    // session answers the end of the control line with a QUIT of its own and
    // reads no more, so the grace ends it. The trace says which came first.
    const bool closedFirst = closeMid && se.traces.contains(") Error on receive: End of file");
    if (!closedFirst) {
        EXPECT_LT(took, 1500ms) << se.traces.all();
    }
    // Only the server that keeps its control connection open needs the grace.
    EXPECT_EQ(se.traces.count("no end after QUIT, stopping"),
              GetParam() == "ignore_quit" || closedFirst ? 1 : 0)
        << se.traces.all();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpQuitGrace,
                         ::testing::Values("ignore_quit", "quit_close", "close_mid"));

// The pass is over: QUIT with the data connection dropped, and the server's
// goodbye ends the session at once, long before the grace, quietly and with
// the counters as they were.
class FtpEndOfPass : public ::testing::TestWithParam<std::string> {};

TEST_P(FtpEndOfPass, EndsOnTheGoodbye) {
    ScriptedServer srv("normal");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", GetParam());
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 1000000; }, 10s)) << se.traces.all();
    const auto t0 = std::chrono::steady_clock::now();
    se.s->request_quit(10s);
    ASSERT_TRUE(se.waitEnded(8s)) << se.traces.all();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    const uint64_t atEnd = se.bytes();
    std::this_thread::sleep_for(200ms);
    se.finish();
    EXPECT_EQ(se.bytes(), atEnd);
    EXPECT_GT(atEnd, 1000000u);
    EXPECT_FALSE(se.s->dataSocket.is_open());
    EXPECT_TRUE(se.traces.contains(") Received: 221 bye")) << se.traces.all();
    for (const char* error : {") error= ", "Error on receive", "Error on heartbeat",
                              "Connect timed out", "no end after QUIT"}) {
        EXPECT_EQ(se.traces.count(error), 0) << error << "\n" << se.traces.all();
    }
    EXPECT_EQ(se.traces.count(") Stop... "), 1) << se.traces.all();
    auto cmds = Commands(srv.log());
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "QUIT"), 1) << srv.log();
    EXPECT_EQ(cmds.back(), "QUIT");
}

INSTANTIATE_TEST_SUITE_P(Directions, FtpEndOfPass, ::testing::Values("download", "upload"));

// The acknowledged upload count, read from a thread of its own all through
// the session as the tick reads it: it rises, never passes the sent counter,
// and when the data connection ends (the stop tick's QUIT, a stop, a reset
// by the server) it keeps its last reading however often it is read.
struct AckedEnd {
    const char* scenario;
    const char* ending;
};

class FtpAckedCount : public ::testing::TestWithParam<AckedEnd> {};

TEST_P(FtpAckedCount, ReadFromAnotherThreadUntilTheEnd) {
    const auto c = GetParam();
    const std::string ending = c.ending;
    ScriptedServer srv(c.scenario);
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "upload");
    std::atomic<bool> done{false};
    std::atomic<uint64_t> readings{0};
    std::atomic<uint64_t> last{0};
    std::atomic<int> backwards{0};
    std::atomic<int> aboveSent{0};
    std::thread reader([&] {
        while (!done) {
            const uint64_t a = se.s->acked_bytes();
            const uint64_t sent = se.s->ullBytesSent.load();
            backwards += a < last ? 1 : 0;
            aboveSent += a > sent ? 1 : 0;
            last = a;
            ++readings;
        }
    });
    // Joined however the test leaves.
    struct Joiner {
        std::atomic<bool>& done;
        std::thread& t;
        ~Joiner() {
            done = true;
            t.join();
        }
    } joiner{done, reader};
    ASSERT_TRUE(vtest::WaitFor([&] { return se.s->acked_bytes() > 1000000; }, 10s))
        << se.traces.all();
    uint64_t atEnd = 0;
    if (ending == "quit") {
        // The reader thread may read between this reading and the quit, so
        // the kept value is the one the quit froze, not below this one.
        const uint64_t before = se.s->acked_bytes();
        se.s->request_quit(10s);
        atEnd = se.s->acked_bytes();
        EXPECT_GE(atEnd, before);
    } else if (ending == "stop") {
        se.s->request_stop();
        ASSERT_TRUE(se.waitEnded(10s)) << ending << "\n" << se.traces.all();
        atEnd = se.s->acked_bytes();
    } else {
        // The server resets the data connection and says so with a 426: the
        // data loop's error or, on a loaded machine as often first, the
        // reply that stops the session ends the count.
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                return se.traces.contains(") error= ") || se.traces.contains(") Received: 426");
            },
            10s))
            << se.traces.all();
        atEnd = se.s->acked_bytes();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(se.s->acked_bytes(), atEnd) << "read on the reset socket";
        se.s->request_stop();
    }
    ASSERT_TRUE(se.waitEnded(10s)) << ending << "\n" << se.traces.all();
    std::this_thread::sleep_for(200ms);
    const uint64_t later = se.s->acked_bytes();
    se.finish();
    done = true;
    EXPECT_EQ(later, atEnd) << ending;
    EXPECT_EQ(se.s->acked_bytes(), atEnd) << ending;
    EXPECT_LE(atEnd, se.s->ullBytesSent.load()) << ending;
    EXPECT_GT(atEnd, 1000000u) << ending;
    EXPECT_EQ(backwards.load(), 0) << ending;
    EXPECT_EQ(aboveSent.load(), 0) << ending;
    EXPECT_GT(readings.load(), 100u) << ending;
    EXPECT_EQ(se.s->ullBytesRecv, 0u);
}

INSTANTIATE_TEST_SUITE_P(Endings, FtpAckedCount,
                         ::testing::Values(AckedEnd{"normal", "quit"}, AckedEnd{"normal", "stop"},
                                           AckedEnd{"cut", "reset by the server"}));

// The same count read once a second, as the tick reads it, while the server
// cuts the upload between two readings (a reset and a 426 after 1.5 s): the
// bytes acknowledged since the last reading count as well, so the first
// reading after the cut is what the server received, not the previous
// second's. The session closes its data connection on the 426, or, when its
// failed write came first, keeps it until it is stopped.
TEST(FtpSession, AckedCountAtAnEarlyCloseHoldsEveryByteReceived) {
    ScriptedServer srv("cut", "127.0.0.1", {"--cut-ul", "1.5"});
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "upload");
    // The readings keep the phase of the data connection, so that the cut
    // falls about half a second after one of them.
    ASSERT_TRUE(vtest::WaitFor([&] { return se.s->ullBytesSent.load() > 0; }, 10s))
        << se.traces.all();
    const std::string cutLine = "# received at the cut: ";
    std::vector<uint64_t> readings;
    bool cut = false;
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; !cut && i < 15; ++i) {
        std::this_thread::sleep_until(first + i * 1s);
        cut = srv.log().find(cutLine) != std::string::npos;
        readings.push_back(se.s->acked_bytes());
    }
    ASSERT_TRUE(cut) << srv.log() << se.traces.all();
    const uint64_t counted = readings.back();
    se.s->request_stop();
    ASSERT_TRUE(se.waitEnded(10s)) << se.traces.all();
    const uint64_t afterStop = se.s->acked_bytes();
    se.finish();
    const std::string log = srv.log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(cutLine + "([0-9]+) bytes"))) << log;
    const uint64_t received = std::stoull(m[1].str());
    std::ostringstream figures;
    figures << "counted " << counted << " of " << received << " bytes received ("
            << (se.traces.contains(") Received: 426") ? "426" : "no 426") << ", "
            << (se.traces.contains(") error= ") ? "write failed" : "no write failure")
            << "); readings:";
    for (auto r : readings) {
        figures << " " << r;
    }
    std::cout << figures.str() << std::endl;
    ASSERT_GT(received, 1000000u) << figures.str();
    // Bytes that arrived between the server's last look and its reset may be
    // acknowledged too; a second's worth lost would be about a third.
    EXPECT_GE(counted, received - received / 100) << figures.str();
    EXPECT_LE(counted, received + received / 100) << figures.str();
    EXPECT_LE(counted, se.s->ullBytesSent.load()) << figures.str();
    EXPECT_EQ(afterStop, counted) << figures.str();
    EXPECT_GE(readings.size(), 2u) << figures.str();
}

// A download counts what it received; the acknowledged count is the
// upload's and stays 0.
TEST(FtpSession, DownloadHasNoAckedCount) {
    ScriptedServer srv("normal");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 1000000; }, 10s)) << se.traces.all();
    EXPECT_EQ(se.s->acked_bytes(), 0u);
    se.finish();
    EXPECT_EQ(se.s->acked_bytes(), 0u);
}

// A server repeating a complete reply that changes nothing: the trace keeps
// the first few and a count, and the session ends as before, by the grace
// after its QUIT.
TEST(FtpSession, RepeatedIdleReplyIsCountedNotTraced) {
    ScriptedServer srv("flood_502");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(srv.waitLog("USER")) << se.traces.all();
    ASSERT_TRUE(se.traces.waitFor("further replies that change nothing are only counted", 5s))
        << se.traces.all();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(se.s->bEnded());
    const auto t0 = std::chrono::steady_clock::now();
    se.s->request_quit(500ms);
    ASSERT_TRUE(se.waitEnded(3s)) << se.traces.all();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    se.finish();
    const auto n = static_cast<int>(WEXA::ReplyLines::kMaxTracedIdle);
    EXPECT_EQ(se.traces.count(") Received: 502 no"), n);
    EXPECT_EQ(se.traces.count("no end after QUIT, stopping"), 1);
    // Greeting, the first few, the note, the count, the end: a bounded few.
    EXPECT_LT(static_cast<int>(se.traces.lines().size()), n + 20) << se.traces.all();
    std::smatch count;
    const std::string all = se.traces.all();
    ASSERT_TRUE(std::regex_search(
        all, count, std::regex(R"(\) (\d+) replies that changed nothing not traced)")))
        << all;
    EXPECT_GT(std::stoull(count[1].str()), 1000u);
}

// A server repeating a reply the session answers (331: PASS, 213: PASV, the
// whole FEAT list: TYPE I), as fast as the session takes it. Each is still
// answered, but the trace holds the session's budget of replies and a count.
// A server that reads the answers keeps the session until its QUIT and the
// grace after it; one that reads none fills the queue of commands, and the
// session ends by itself as with a broken server.
struct FloodCase {
    const char* scenario;
    bool reads;
    const char* answer; // the command each reply is answered with
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.scenario;
}

class FtpFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FtpFlood, AnsweredWithinBoundedTraceAndQueue) {
    const FloodCase c = GetParam();
    ScriptedServer srv(c.scenario);
    const vtest::ResidentPeak peak;
    Session se;
    std::atomic<bool> connected{false};
    se.s->pConnected = &connected;
    const auto t0 = std::chrono::steady_clock::now();
    se.start("127.0.0.1", srv.port, "v4", "download");
    if (!c.reads) {
        // The session's send buffer small (the server's window is), so that
        // the answers the server leaves unread soon fill the two ends and
        // the queue grows: seconds on a loaded machine, not minutes.
        ASSERT_TRUE(vtest::WaitFor([&] { return connected.load(); }, 10s)) << se.traces.all();
        boost::asio::post(se.pool.getIoContext(), [&se] {
            boost::system::error_code ignored;
            se.s->cmdSocket.set_option(boost::asio::socket_base::send_buffer_size(4096), ignored);
        });
    }
    ASSERT_TRUE(srv.waitLog("USER")) << se.traces.all();
    if (c.reads) {
        std::this_thread::sleep_for(2s);
        EXPECT_FALSE(se.s->bEnded());
        se.s->request_quit(500ms);
        ASSERT_TRUE(se.waitEnded(5s)) << se.traces.lines().size() << " trace lines";
        EXPECT_EQ(se.traces.count("no end after QUIT, stopping"), 1);
    } else {
        // A trace far past its budget fails at once.
        vtest::WaitFor([&] { return se.s->bEnded() || se.traces.lines().size() > 2000; }, 60s);
        ASSERT_TRUE(se.s->bEnded()) << se.traces.lines().size() << " trace lines";
        const auto q = std::to_string(asynctcpclient::kMaxQueuedCommands);
        EXPECT_EQ(
            se.traces.count(") " + q + " commands not taken by the server, closing the session"),
            1);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    se.finish();
    ASSERT_TRUE(srv.waitLog("# flood sent", 10s)) << srv.log();
    const uint64_t rise_kb = peak.rise_kb();
    const auto n = static_cast<int>(WEXA::ReplyLines::kMaxTracedReplies);
    const std::string all = se.traces.all();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(all, m, std::regex(R"(\) (\d+) further replies not traced)")))
        << se.traces.lines().size() << " trace lines";
    const uint64_t untraced = std::stoull(m[1].str());
    const std::string log = srv.log();
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex(R"(# flood sent (\d+) bytes, read (\d+) bytes)")));
    const uint64_t read = std::stoull(m[2].str());
    std::printf(
        "%s: %lld ms, %zu trace lines, %llu replies untraced, %llu bytes of commands "
        "read, resident +%llu kB\n",
        c.scenario,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        se.traces.lines().size(), static_cast<unsigned long long>(untraced),
        static_cast<unsigned long long>(read), static_cast<unsigned long long>(rise_kb));
    EXPECT_EQ(se.traces.count(") Received: "), n);
    EXPECT_EQ(se.traces.count(") further replies are only counted"), 1);
    // The connect, login and end lines, the budget, its note and the count.
    EXPECT_LT(static_cast<int>(se.traces.lines().size()), n + 20) << se.traces.all();
    // Replies past the budget were counted: far more than it when the server
    // reads, at least the queue's worth when it does not.
    EXPECT_GT(untraced, c.reads ? 1000u : asynctcpclient::kMaxQueuedCommands);
    EXPECT_LT(rise_kb, 200u * 1024);
    if (c.reads) {
        // Every reply still answered: far more answers than the budget.
        EXPECT_GT(read, 1000u * std::strlen(c.answer));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpFlood,
                         ::testing::Values(FloodCase{"flood_331", true, "PASS secret\r\n"},
                                           FloodCase{"flood_331_noread", false, "PASS secret\r\n"},
                                           FloodCase{"flood_213", true, "PASV\r\n"},
                                           FloodCase{"flood_213_noread", false, "PASV\r\n"},
                                           FloodCase{"flood_211", true, "TYPE I\r\n"},
                                           FloodCase{"flood_211_noread", false, "TYPE I\r\n"}),
                         [](const ::testing::TestParamInfo<FloodCase>& p) {
                             return std::string(p.param.scenario);
                         });

TEST(FtpSession, ServerClosingMidTransferEndsTheDataLoop) {
    ScriptedServer srv("close_mid");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(se.traces.waitFor(") error= ", 10s)) << se.traces.all();
    ASSERT_TRUE(se.traces.waitFor(") Error on receive: ", 5s)) << se.traces.all();
    uint64_t total = se.bytes();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(se.bytes(), total);
    EXPECT_GT(total, 0u);
    se.finish();
}

TEST(FtpSession, PassiveHostOtherThanPeerIsNotFollowed) {
    ScriptedServer srv("pasv_other_host");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 100000; }, 30s)) << se.traces.all();
    se.finish();
    EXPECT_EQ(
        se.traces.count("passive reply host 10.9.8.7 is not the control peer, using 127.0.0.1"), 1);
    EXPECT_EQ(se.traces.count(") data:Trying 10.9.8.7"), 0);
}

class FtpOddPassive : public ::testing::TestWithParam<std::string> {};

TEST_P(FtpOddPassive, NoDataConnectionButRetrSent) {
    ScriptedServer srv(GetParam());
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(srv.waitLog("RETR test_8192m.zip")) << se.traces.all();
    std::this_thread::sleep_for(200ms);
    se.finish();
    EXPECT_EQ(se.s->ullBytesRecv, 0u);
    EXPECT_EQ(se.traces.count("data:Trying"), 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, FtpOddPassive, ::testing::Values("pasv_noparen", "pasv_bad"));

TEST(FtpSession, ControlCharacterInLoginOrFileIsNeverSent) {
    ScriptedServer srv("normal");
    struct Case {
        const char* name;
        std::string user, pass, file;
    } const cases[] = {
        {"CR LF in user", "tester\r\nDELE x", "secret", ""},
        {"NUL in password", "tester", std::string("sec\0ret", 7), ""},
        {"ESC in user", "tes\x1b[2Jter", "secret", ""},
        {"TAB in password", "tester", "sec\tret", ""},
        {"DEL in password", "tester", "secret\x7f", ""},
        {"BEL in file name", "tester", "secret", "test\x07.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session se;
        se.s->szFileName = c.file;
        se.start("127.0.0.1", srv.port, "v4", "download", c.user, c.pass);
        EXPECT_TRUE(se.s->bEnded());
        se.finish();
        EXPECT_EQ(se.traces.count("session not started"), 1);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(srv.log(), "");
    for (const wxString& bad :
         {wxString("a\x1b"), wxString("a\tb"), wxString("\x7f"), wxString("a\nb")}) {
        EXPECT_TRUE(WEXA::FtpHasLineBreak(bad));
    }
    EXPECT_FALSE(WEXA::FtpHasLineBreak(wxString::FromUTF8("tester 測速")));
}

// Lines that are not replies, a few a second, count as silence: the line
// deadline still cuts the session, and the trace holds only a few of them.
TEST(FtpSession, NonReplyLinesDoNotRenewTheDeadline) {
    ScriptedServer srv("junk_flood");
    Session se;
    se.s->ulLineTimeoutSec = 1;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(se.waitEnded(6s)) << se.traces.all();
    se.finish();
    EXPECT_LE(se.traces.count("Received: junk"),
              static_cast<int>(WEXA::ReplyLines::kMaxTracedJunk));
}

TEST(FtpSession, EndlessMultiLineReplyEndsAtItsBound) {
    ScriptedServer srv("endless_multiline");
    Session se;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(se.waitEnded(20s)) << se.traces.all();
    se.finish();
    EXPECT_EQ(se.traces.count("Multi-line reply too long"), 1);
    EXPECT_EQ(srv.log().find("PASS"), std::string::npos);
}

// A pass longer than the line deadline: the control line is quiet while the
// data connection moves bytes, and the session lives on.
TEST(FtpSession, MovingDataKeepsTheSessionPastTheLineDeadline) {
    ScriptedServer srv("normal");
    Session se;
    se.s->ulLineTimeoutSec = 1;
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 100000; }, 30s)) << se.traces.all();
    std::this_thread::sleep_for(3500ms);
    const uint64_t before = se.bytes();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(se.s->bEnded()) << se.traces.all();
    EXPECT_GT(se.bytes(), before);
    se.finish();
}

TEST(FtpSession, RefusedAndWrongFamilyEndpoints) {
    Session se;
    // Port 1 on loopback: nothing listens there.
    se.start("127.0.0.1", "1", "v4", "download");
    ASSERT_TRUE(se.waitEnded(5s)) << se.traces.all();
    se.finish();
    EXPECT_EQ(se.traces.count(") Connect error: "), 1);
    EXPECT_EQ(se.traces.count(") There are no more endpoints to try. Shut down the client."), 1);
    EXPECT_EQ(se.traces.count(") StopNotConnect... "), 1);

    Session v6;
    v6.start("::1", "1", "v4", "download");
    ASSERT_TRUE(v6.waitEnded(5s)) << v6.traces.all();
    v6.finish();
    EXPECT_EQ(v6.traces.count(") mode is v4 but address is v6..."), 1);
    EXPECT_EQ(v6.traces.count(") StopNotConnect... "), 1);
}

TEST(FtpSession, NumberingRisesAcrossSessions) {
    Session a;
    Session b;
    EXPECT_EQ(b.s->lSessionId, a.s->lSessionId + 1);
}

TEST(FtpPool, RoundRobinAndEmpty) {
    AsioThreadPool empty(0);
    EXPECT_EQ(empty.size(), 0u);
    empty.stop();
    AsioThreadPool p(3);
    auto* a = &p.getIoContext();
    auto* b = &p.getIoContext();
    auto* c = &p.getIoContext();
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(&p.getIoContext(), a);
    // A throwing handler does not end the loop's thread.
    std::atomic<int> ran{0};
    boost::asio::post(*a, [] { throw std::runtime_error("boom"); });
    boost::asio::post(*a, [&] { ran = 1; });
    p.stop();
    EXPECT_EQ(ran.load(), 1);
}

TEST(FtpPassiveText, ParsePasv) {
    struct Case {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"Entering Passive Mode (192,0,2,7,19,137).\r", "192.0.2.7", "5001"},
        {"Entering Passive Mode (127,0,0,1,0,21)", "127.0.0.1", "21"},
        {"(1, 2, 3, 4, 1, 2)", "1. 2. 3. 4", "258"},
        {"(1,2,3,4,-1,5)", "1.2.3.4", "-251"},
        {"(1,2", "1.2..", "0"},
        {"(a,b,c,d,x,y)", "a.b.c.d", "0"},
        {"(1,2,3,4,99999999999999999999,1)", "1.2.3.4", "256000000000001"}, // bounded, never a port
    };
    for (auto c : cases) {
        auto [host, port] = asynctcpclient::parse_pasv(c.text);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(FtpPassiveText, SplitString) {
    auto p = asynctcpclient::split_string("Entering Extended Passive Mode (|||6446|)\r", "|");
    EXPECT_EQ(
        p, (std::vector<std::string>{"Entering Extended Passive Mode (", "", "", "6446", ")\r"}));
    EXPECT_TRUE(asynctcpclient::split_string("", "|").empty());
    EXPECT_EQ(asynctcpclient::split_string("abc", "|"), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(asynctcpclient::split_string("|", "|"), (std::vector<std::string>{"", ""}));
}

TEST(FtpChunk, BoundedAtUse) {
    EXPECT_EQ(WEXA::FtpEffectiveChunk(0), 32768u);
    EXPECT_EQ(WEXA::FtpEffectiveChunk(-5), 32768u);
    EXPECT_EQ(WEXA::FtpEffectiveChunk(1), 1u);
    EXPECT_EQ(WEXA::FtpEffectiveChunk(65536), 65536u);
    EXPECT_EQ(WEXA::FtpEffectiveChunk(INT64_MAX), WEXA::kFtpMaxChunk);
}

// A zero chunk size still moves data in bounded reads, no empty-read loop.
TEST(FtpChunk, ZeroChunkDownloads) {
    ScriptedServer srv("normal");
    Session se(0);
    se.start("127.0.0.1", srv.port, "v4", "download");
    ASSERT_TRUE(vtest::WaitFor([&] { return se.bytes() > 100000; }, 30s)) << se.traces.all();
    se.finish();
    EXPECT_EQ(se.s->recvBuffer.size(), WEXA::kFtpDefaultChunk);
}

// The one-second tick fed with scripted session counters, interface counters
// and clock: units, acceptance rules, stops, averages and progress.
#include "support/process.h"
#include "support/trace_capture.h"

#include "measure/figure_resets.h"
#include "gCommon.h"
#include "measure/ftp_pass.h"
#include "measure/ftp_tick.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

class FakeSessions : public WEXA::FtpTickSessions {
public:
    std::size_t count() const override { return bytesNow.size(); }
    uint64_t id(std::size_t i) const override { return 10 + i; }
    uint64_t bytes(std::size_t i, int) const override { return bytesNow[i]; }
    void quit(std::size_t i) override { quits.push_back(i); }
    std::vector<uint64_t> bytesNow{0};
    std::vector<std::size_t> quits;
};

// One pass of ticks under script control.
struct Rig {
    explicit Rig(int direction, uint64_t duration = 10, double upbound = 1e12)
        : dl(direction == 1) {
        WEXA::InitFtpTest(com, dl ? "DL" : "UL");
        com.gFtpPara.dl_duration = duration;
        com.gFtpPara.ul_duration = duration;
        com.gFtpPara.Test_upbound = upbound;
        com.bDLValid = com.bULValid = true;
        com.iIfIndexInUse = 7;
        com.gFtpMeasure.tpLastTick = now;
        hooks.trace = traces.sink();
        hooks.now = [this] { return now; };
        hooks.nicStats = [this](unsigned int idx) {
            EXPECT_EQ(idx, 7u);
            WEXA::NicStats m;
            m["ibytes"] = nicIn;
            m["obytes"] = nicOut;
            return m;
        };
        hooks.updateProgress = [this](int mode, int pos) { progress.emplace_back(mode, pos); };
        hooks.startTracking = [this] { tracking.push_back(tick.iTickCount); };
        hooks.startSystemResource = [this] { ++resources; };
    }
    // One tick: app and interface grow by the given bytes over ms.
    bool step(uint64_t appBytes, uint64_t nicBytes, double ms = 1000) {
        now += std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6));
        sessions.bytesNow[0] += appBytes;
        (dl ? nicIn : nicOut) += nicBytes;
        return tick.run();
    }
    // Two warm-up ticks at the given rate.
    void warm(uint64_t bytes) {
        step(bytes, bytes);
        step(bytes, bytes);
    }
    double& success() {
        return dl ? com.gFtpMeasure.dDLSuccessTime : com.gFtpMeasure.dULSuccessTime;
    }
    double& fail() { return dl ? com.gFtpMeasure.dDLFailTime : com.gFtpMeasure.dULFailTime; }
    double rate() { return dl ? com.gFtpMeasure.dDLInstant : com.gFtpMeasure.dULInstant; }

    bool dl;
    WEXA::gCommon com;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    uint64_t nicIn = 5000000;
    uint64_t nicOut = 9000000;
    vtest::TraceCapture traces{vtest::TraceCapture::kSinkOnly};
    WEXA::FtpHooks hooks;
    FakeSessions sessions;
    WEXA::FtpTick tick{com, dl ? 1 : 2, hooks, sessions};
    std::vector<std::pair<int, int>> progress;
    std::vector<int> tracking;
    int resources = 0;
};

} // namespace

// Byte growth to kilobits: integer thousands, times 8.
TEST(FtpTick, KilobitUnits) {
    struct Case {
        uint64_t bytes;
        double kbit;
    } cases[] = {{999, 0}, {1000, 8}, {1999, 8}, {2000, 16}, {125000000, 1000000}};
    for (auto c : cases) {
        Rig r(1);
        r.step(0, 0);
        r.step(c.bytes, c.bytes);
        EXPECT_DOUBLE_EQ(r.rate(), c.kbit) << c.bytes;
    }
    Rig half(1);
    half.step(0, 0);
    half.step(1000, 1000, 500); // 8 kbit in half a second
    EXPECT_DOUBLE_EQ(half.rate(), 16.0);
}

// Acceptance after warm-up: the 5 % rule against the interface, the ceiling.
TEST(FtpTick, AcceptanceRules) {
    struct Case {
        const char* name;
        int direction;
        uint64_t app;
        uint64_t nic;
        double upbound;
        bool accepted;
    } cases[] = {
        {"app 8408 vs nic 8000", 1, 1051000, 1000000, 1e12, false},
        {"app 8400 vs nic 8000", 1, 1050000, 1000000, 1e12, true},
        {"upload 8408 vs 8000", 2, 1051000, 1000000, 1e12, false},
        {"upload 8400 vs 8000", 2, 1050000, 1000000, 1e12, true},
        {"rate equal to ceiling", 1, 1000000, 1000000, 8000, true},
        {"rate above ceiling", 1, 1001000, 1001000, 8000, false},
        {"no traffic", 1, 0, 0, 1e12, false},
        {"interface counted nothing", 1, 1000000, 0, 1e12, false},
    };
    for (auto c : cases) {
        Rig r(c.direction, 10, c.upbound);
        r.warm(1000000);
        EXPECT_DOUBLE_EQ(r.fail(), 2000.0) << c.name;
        r.step(c.app, c.nic);
        EXPECT_EQ(r.success() > 0, c.accepted) << c.name << "\n" << r.traces.all();
        EXPECT_DOUBLE_EQ(r.fail(), c.accepted ? 2000.0 : 3000.0) << c.name;
        const char* rejectText =
            c.direction == 1 ? "Download Speed > Nic Rate" : "Upload Speed > Nic Rate";
        EXPECT_EQ(r.traces.count(rejectText), c.accepted ? 2 : 3) << c.name;
    }
}

// The warm-up ticks are rejected whatever the traffic.
TEST(FtpTick, FirstTwoRunsAlwaysRejected) {
    Rig r(1);
    EXPECT_TRUE(r.step(1000000, 1000000));
    EXPECT_TRUE(r.step(1000000, 1000000));
    EXPECT_DOUBLE_EQ(r.success(), 0.0);
    EXPECT_DOUBLE_EQ(r.fail(), 2000.0);
    EXPECT_TRUE(r.step(1000000, 1000000));
    EXPECT_DOUBLE_EQ(r.success(), 1000.0);
}

// Failure stop: below 3,000 ms of accepted time the short code and the valid
// flag cleared, from 3,000 ms the fail code and the flag kept.
TEST(FtpTick, FailureStopCodes) {
    struct Case {
        int direction;
        double accepted;
        uint8_t code;
        bool valid;
    } cases[] = {{1, 2990, 4, false}, {1, 3000, 7, true}, {2, 2990, 5, false}, {2, 3000, 8, true}};
    for (auto c : cases) {
        Rig r(c.direction, 10);
        r.warm(1000000);
        r.success() = c.accepted;
        r.fail() = 9500;
        EXPECT_FALSE(r.step(0, 0)); // rejected, fail time 10,500 > 10,000
        EXPECT_EQ(r.com.ucFtpResult, c.code);
        EXPECT_EQ(c.direction == 1 ? r.com.bDLValid : r.com.bULValid, c.valid);
        EXPECT_EQ(r.sessions.quits.size(), 1u);
        EXPECT_EQ(r.traces.count("quit thread10"), 1);
        EXPECT_EQ(r.progress.back(), std::make_pair(c.direction == 1 ? 1 : 0, 100));
        EXPECT_EQ(r.traces.count(c.direction == 1 ? "[ftp_test] DL failed,  UpdateProgress[DL,100]"
                                                  : "[ftp_test]UL failed, UpdateProgress[UL,100]"),
                  1);
    }
}

TEST(FtpTick, ProgressValues) {
    struct Case {
        uint64_t duration;
        double before;
        int expected;
    } cases[] = {{10, 4000, 50}, {15, 6500, 50}, {10, 0, 10}, {10, 8999, 99}, {7, 3000, 57}};
    for (auto c : cases) {
        Rig r(1, c.duration);
        r.warm(1000000);
        r.success() = c.before;
        EXPECT_TRUE(r.step(1000000, 1000000));
        ASSERT_FALSE(r.progress.empty());
        EXPECT_EQ(r.progress.back(), std::make_pair(1, c.expected))
            << c.duration << " " << c.before;
    }
}

// A 10 s download at a constant 80,000 kbit/s confirmed by the interface.
TEST(FtpTick, WholeDownloadPass) {
    Rig r(1, 10);
    int runs = 0;
    while (r.step(10000000, 10000000)) {
        ++runs;
        ASSERT_LT(runs, 30);
    }
    auto& m = r.com.gFtpMeasure;
    EXPECT_EQ(runs, 12); // runs 0..11 re-arm, run 12 stops
    EXPECT_EQ(r.com.ucFtpResult, 0);
    EXPECT_DOUBLE_EQ(m.dDLFailTime, 2000.0);
    EXPECT_DOUBLE_EQ(m.dDLSuccessTime, 11000.0);
    EXPECT_DOUBLE_EQ(m.dDLAvgSpeed, 80000.0);
    EXPECT_DOUBLE_EQ(r.com.DL_FTP_speed, 80000.0);
    EXPECT_DOUBLE_EQ(m.DL_NIC_speed, 80000.0);
    EXPECT_DOUBLE_EQ(m.UL_at_DL_Test, 0.0);
    EXPECT_EQ(vtest::Count(m.DL_FTP_speed_interval.utf8_string(), "80000"), 11);
    EXPECT_EQ(vtest::Count(m.DL_FTP_speed_interval.utf8_string(), ","), 10);
    EXPECT_EQ(vtest::Count(m.DL_NIC_speed_interval.utf8_string(), ","), 10);
    EXPECT_EQ(m.szULNicIntervalAtDL, "0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(r.tracking, (std::vector<int>{0, 3, 6, 9, 12}));
    EXPECT_EQ(r.resources, 5);
    EXPECT_EQ(r.traces.count("[ftp_test] DL Success,  UpdateProgress[DL,100]"), 1);
    EXPECT_EQ(r.traces.count("diff_interval(ms): 1000"), 13);
    EXPECT_EQ(r.traces.count("\nthread10:"), 13);
    // The banner and the session sum keep their line breaks in the trace,
    // each later line behind the continuation mark.
    EXPECT_TRUE(r.traces.hasWritten("\n\t****************Download****************"));
    EXPECT_EQ(r.traces.countWritten("\n\tthread10:"), 13);
    EXPECT_EQ(r.traces.countWritten("\nthread10:"), 0);
}

TEST(FtpTick, UploadListsAndOtherDirection) {
    Rig r(2, 2);
    r.warm(1000000);
    r.step(1000000, 1000000); // accepted, 8000 kbit/s
    r.nicIn += 125000;        // 1,000 kbit of acknowledgements the other way
    r.step(1000000, 1000000);
    EXPECT_TRUE(r.step(1000000, 1000000) == false || r.success() > 2000);
    auto& m = r.com.gFtpMeasure;
    EXPECT_EQ(m.UL_FTP_speed_interval, "8000,8000,8000");
    EXPECT_EQ(m.UL_NIC_speed_interval, "8000,8000,8000");
    EXPECT_EQ(m.szDLNicIntervalAtUL, "0,1000,0");
    EXPECT_EQ(r.com.ucFtpResult, 0);
    EXPECT_DOUBLE_EQ(m.dULAvgSpeed, 8000.0);
    EXPECT_NEAR(m.DL_at_UL_Test, 333.33, 0.01);
    EXPECT_EQ(r.traces.count("Total Bytes: "), 5);
}

// A failed interface read or a counter that went back is no growth, never
// the whole counter since boot.
TEST(FtpTick, BrokenInterfaceCounters) {
    {
        Rig r(1, 3);
        r.nicIn = static_cast<uint64_t>(-1);
        r.nicOut = static_cast<uint64_t>(-1);
        int runs = 0;
        while (r.step(1000000, 0)) {
            ASSERT_LT(++runs, 10);
        }
        EXPECT_EQ(r.com.ucFtpResult, 4);
        EXPECT_FALSE(r.com.bDLValid);
        EXPECT_DOUBLE_EQ(r.com.gFtpMeasure.dDLAvgSpeed, 0.0);
    }
    {
        Rig r(1, 10);
        r.warm(1000000);
        r.nicIn = 100; // counter reset below its last value
        r.step(1000000, 0);
        EXPECT_DOUBLE_EQ(r.success(), 0.0);
        EXPECT_EQ(r.traces.count("dwDLDiff=0"), 1);
        r.step(1000000, 1000000); // growth from the new base counts again
        EXPECT_DOUBLE_EQ(r.success(), 1000.0);
    }
    {
        // The interface readable again after a failed read: no burst.
        Rig r(1, 10);
        r.warm(1000000);
        uint64_t keep = r.nicIn;
        r.nicIn = static_cast<uint64_t>(-1);
        r.step(1000000, 0);
        r.nicIn = keep + 2000000;
        r.step(1000000, 0);
        EXPECT_DOUBLE_EQ(r.success(), 0.0);
        EXPECT_EQ(r.traces.count("dwDLDiff=0"), 2);
    }
}

// An interface read held up in the kernel (or a tick thread preempted
// between the two readings) gives the interface the traffic of the wait,
// which the sessions' reading lacks: one second then reads low and the next
// high, past the 5 % rule. Such readings are taken again, and neither second
// is lost; readings that stay slow keep the tightest of the tries.
TEST(FtpTick, StretchedReadingsAreTakenAgain) {
    for (int direction : {1, 2}) {
        Rig r(direction, 10);
        r.warm(1000000);
        auto plain = r.hooks.nicStats;
        int reads = 0;
        r.hooks.nicStats = [&](unsigned int idx) {
            WEXA::NicStats m = plain(idx);
            if (++reads == 1) {
                std::this_thread::sleep_for(20ms);
                m[direction == 1 ? "ibytes" : "obytes"] += 60000; // 6 % of the second
            }
            return m;
        };
        r.step(1000000, 1000000);
        r.step(1000000, 1000000);
        EXPECT_GE(reads, 3) << direction;
        EXPECT_DOUBLE_EQ(r.success(), 2000.0) << direction << "\n" << r.traces.all();
        EXPECT_DOUBLE_EQ(r.fail(), 2000.0) << direction;

        // Every read slow: the tries end, and the tightest reading counts.
        int slow = 0;
        r.hooks.nicStats = [&](unsigned int idx) {
            ++slow;
            std::this_thread::sleep_for(slow == 2 ? 3ms : 80ms);
            WEXA::NicStats m = plain(idx);
            if (slow != 2) {
                m[direction == 1 ? "ibytes" : "obytes"] += 60000;
            }
            return m;
        };
        r.step(1000000, 1000000);
        EXPECT_EQ(slow, WEXA::FtpTick::kReadingTries) << direction;
        r.hooks.nicStats = plain;
        r.step(1000000, 1000000);
        EXPECT_DOUBLE_EQ(r.success(), 4000.0) << direction << "\n" << r.traces.all();
    }
}

TEST(FtpTick, ZeroTestTimeStopsAtFirstRun) {
    Rig dl(1, 0);
    EXPECT_FALSE(dl.step(1000000, 1000000));
    EXPECT_EQ(dl.com.ucFtpResult, 4);
    Rig ul(2, 0);
    EXPECT_FALSE(ul.step(1000000, 1000000));
    EXPECT_EQ(ul.com.ucFtpResult, 5);
    EXPECT_EQ(ul.traces.count(std::string("上行失敗秒數>指定測速時間，停止測速")), 1);
}

// Ticks before the pass's first byte (a slow login, a server that never
// sends): they neither start the warm-up nor, up to 10 s of them, count
// against the test time. Session 0 carries the data; the others stay silent.
TEST(FtpTick, WaitingForTheFirstByte) {
    constexpr int kNever = -1;
    struct Case {
        const char* name;
        int direction;
        uint64_t duration;
        std::size_t sessions;
        int silentTicks;     // ticks with nothing yet, kNever: no data at all
        uint64_t firstBytes; // growth of the first tick with data
        int stopRun;         // the run that ends the pass
        uint8_t code;
        double success;
        double fail;
        double average;
    } cases[] = {
        // Data before the first tick: the seconds of before.
        {"data before the first tick", 1, 4, 1, 0, 1000000, 6, 0, 5000, 2000, 8000},
        {"data before the first tick, upload", 2, 4, 1, 0, 1000000, 6, 0, 5000, 2000, 8000},
        // The partial second of a late first byte is a warm-up second.
        {"3 s login, 4 s test", 1, 4, 1, 3, 400000, 9, 0, 5000, 5000, 8000},
        {"3 s login, 4 s test, upload", 2, 4, 1, 3, 400000, 9, 0, 5000, 5000, 8000},
        {"first byte within run 1", 1, 4, 1, 1, 400000, 7, 0, 5000, 3000, 8000},
        {"one of three sessions refused", 1, 4, 3, 3, 400000, 9, 0, 5000, 5000, 8000},
        // At most 10 s of waiting are not held against the test time.
        {"12 s login, 4 s test", 1, 4, 1, 12, 400000, 18, 0, 5000, 14000, 8000},
        {"13 s login, 4 s test", 1, 4, 1, 13, 400000, 14, 4, 0, 15000, 0},
        // No data ever: the pass still ends, by fail time.
        {"logs in and never sends", 1, 10, 1, kNever, 0, 20, 4, 0, 21000, 0},
        {"logs in and never sends, upload", 2, 10, 1, kNever, 0, 20, 5, 0, 21000, 0},
        {"every session refused before data", 1, 4, 3, kNever, 0, 14, 4, 0, 15000, 0},
        {"0 s test before any data", 1, 0, 1, kNever, 0, 0, 4, 0, 1000, 0},
        {"0 s test before any data, upload", 2, 0, 1, kNever, 0, 0, 5, 0, 1000, 0},
    };
    for (const auto& c : cases) {
        Rig r(c.direction, c.duration);
        r.sessions.bytesNow.assign(c.sessions, 0);
        int run = 0;
        for (;; ++run) {
            ASSERT_LT(run, 40) << c.name;
            uint64_t bytes = 0;
            if (c.silentTicks != kNever && run >= c.silentTicks) {
                bytes = run == c.silentTicks ? c.firstBytes : 1000000;
            }
            if (!r.step(bytes, bytes)) {
                break;
            }
        }
        auto& m = r.com.gFtpMeasure;
        const bool dl = c.direction == 1;
        EXPECT_EQ(run, c.stopRun) << c.name << "\n" << r.traces.all();
        EXPECT_EQ(r.com.ucFtpResult, c.code) << c.name;
        EXPECT_DOUBLE_EQ(r.success(), c.success) << c.name;
        EXPECT_DOUBLE_EQ(r.fail(), c.fail) << c.name;
        EXPECT_DOUBLE_EQ(dl ? m.dDLAvgSpeed : m.dULAvgSpeed, c.average) << c.name;
        EXPECT_EQ(dl ? r.com.bDLValid : r.com.bULValid, c.code == 0) << c.name;
        // Waiting ticks are rejected and traced like any other.
        EXPECT_EQ(r.traces.count(dl ? "Download Speed > Nic Rate" : "Upload Speed > Nic Rate"),
                  static_cast<int>(c.fail / 1000))
            << c.name;
        EXPECT_EQ(r.sessions.quits.size(), c.sessions) << c.name;
        const wxString& list = dl ? m.DL_FTP_speed_interval : m.UL_FTP_speed_interval;
        EXPECT_EQ(list.utf8_string(), c.code == 0 ? "8000,8000,8000,8000,8000" : "") << c.name;
    }
}

TEST(FtpInit, ResetsOnlyItsDirection) {
    WEXA::gCommon com;
    auto& m = com.gFtpMeasure;
    m.dDLAvgSpeed = 5;
    m.DL_FTP_speed_interval = "1,2";
    m.dULAvgSpeed = 6;
    m.UL_FTP_speed_interval = "3";
    m.ullNicInBytesLast = 77;
    com.bFtpConnected = true;
    com.ucFtpResult = 7;
    WEXA::InitFtpTest(com, "UL");
    EXPECT_DOUBLE_EQ(m.dDLAvgSpeed, 5);
    EXPECT_EQ(m.DL_FTP_speed_interval, "1,2");
    EXPECT_DOUBLE_EQ(m.dULAvgSpeed, 0);
    EXPECT_TRUE(m.UL_FTP_speed_interval.empty());
    EXPECT_EQ(m.ullNicInBytesLast, 77u);
    EXPECT_FALSE(com.bFtpConnected);
    EXPECT_EQ(com.ucFtpResult, 0);
}

// The plan of a pass from the parameters: direction, session count and chunk
// as bounded, the download's file by mode, and the control-character rule.
TEST(FtpPlan, FromTheParameters) {
    struct Case {
        const char* name;
        const char* mode;
        int64_t sessions;
        int64_t buffer;
        const char* path;
        bool autoTest;
        const char* pwd;
        int direction;
        int64_t count;
        uint64_t chunk;
        const char* file;
        bool unsafe;
    } cases[] = {
        {"download", "DL", 3, 65536, "/test.zip", false, "pw", 1, 3, 65536, "test.zip", false},
        {"download, automatic test", "DL", 3, 65536, "/test.zip", true, "pw", 1, 3, 65536,
         "/test.zip", false},
        {"download, no path", "DL", 1, 65536, "", false, "pw", 1, 1, 65536, "", false},
        {"upload", "UL", 2, 4096, "/test.zip", false, "pw", 2, 2, 4096, "", false},
        {"absurd count and no chunk", "DL", 100000, 0, "/f", false, "pw", 1, WEXA::kFtpMaxSessions,
         WEXA::kFtpDefaultChunk, "f", false},
        {"chunk above the bound", "UL", 1, int64_t{1} << 40, "", false, "pw", 2, 1,
         WEXA::kFtpMaxChunk, "", false},
        {"unknown mode", "XX", 5, 1024, "/f", false, "pw", 0, 1, 32768, "", false},
        {"line break in the password", "UL", 1, 4096, "", false, "pw\r\nDELE x", 2, 1, 4096, "",
         true},
        {"line break in the file", "DL", 1, 4096, "/a\nb", false, "pw", 1, 1, 4096, "a\nb", true},
        {"line break in a file an upload ignores", "UL", 1, 4096, "/a\nb", false, "pw", 2, 1, 4096,
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WEXA::gCommon com;
        auto& p = com.gFtpPara;
        p.url = "198.18.0.7";
        p.uid = "user";
        p.pwd = c.pwd;
        p.szTestMode = c.mode;
        p.szIPVersion = "v4";
        p.dl_session = p.ul_session = c.sessions;
        p.lDLBufferSize = p.lULBufferSize = c.buffer;
        p.dl_path = c.path;
        com.AutoTest = c.autoTest;
        const WEXA::FtpPlan plan = WEXA::PlanFtpPass(com);
        EXPECT_EQ(plan.host, "198.18.0.7");
        EXPECT_EQ(plan.user, "user");
        EXPECT_EQ(plan.password, c.pwd);
        EXPECT_EQ(plan.ipVersion, "v4");
        EXPECT_EQ(plan.mode, c.mode);
        EXPECT_EQ(plan.direction, c.direction);
        EXPECT_EQ(plan.count, c.count);
        EXPECT_EQ(plan.chunk, c.chunk);
        EXPECT_EQ(plan.file, c.file);
        EXPECT_EQ(plan.unsafe, c.unsafe);
    }
}

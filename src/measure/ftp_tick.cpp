// One run of the tick: sum the sessions, check against the interface and the
// ceiling, book the second, and end the pass when enough time is booked.
#include "measure/ftp_tick.h"

#include "gCommon.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace WEXA {

namespace {

wxString Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
wxString Fmt(const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return wxString::FromUTF8(buf);
}

constexpr uint64_t kNoValue = static_cast<uint64_t>(-1);

// Interface growth since the previous tick. A failed read (-1) on either side
// or a counter that went backwards (reset, wrapped device) counts as no
// growth rather than as the whole counter since boot.
uint64_t NicGrowth(uint64_t now, uint64_t last) {
    if (now == kNoValue || last == kNoValue || now < last) {
        return 0;
    }
    return now - last;
}

void AppendSample(wxString& list, const wxString& value) {
    if (!list.empty()) {
        list += ",";
    }
    list += value;
}

} // namespace

FtpTick::FtpTick(gCommon& c, int direction, const FtpHooks& h, FtpTickSessions& s)
    : com(c), iDirection(direction), hooks(h), sessions(s) {}

void FtpTick::trace(const wxString& s) const {
    if (hooks.trace) {
        hooks.trace(s);
    } else {
        gCommon::vSavelog(s);
    }
}

void FtpTick::progress(int position) const {
    if (hooks.updateProgress) {
        hooks.updateProgress(iDirection == 1 ? 1 : 0, position);
    }
}

// The figures of the tick's direction, named once.
struct FtpTick::Figures {
    bool dl;
    uint64_t& total;
    uint64_t& lastTotal;
    double& rate;
    double& successTime;
    double& failTime;
    uint64_t duration;
    uint64_t& appSum;
    uint64_t& nicSum;
    uint64_t& nicOtherSum;
    wxString& appList;
    wxString& nicList;
    wxString& nicOtherList;
};

// Interface growth of one tick in kilobits, and the rates as listed.
struct FtpTick::NicSample {
    uint64_t inKbit = 0;
    uint64_t outKbit = 0;
    wxString inRate;
    wxString outRate;
};

void FtpTick::vStartSideRequests() const {
    if (iTickCount % 3 != 0) {
        return;
    }
    if (hooks.startTracking) {
        hooks.startTracking();
    }
    if (hooks.startSystemResource) {
        hooks.startSystemResource();
    }
}

// The clock, the session counters and the interface counters of one run,
// read back to back before anything is traced: a reading taken after the
// trace lines of the others would cover a different stretch of time
// whenever the tick thread is held up in between (a loaded machine), and
// the two counters would disagree by that stretch's traffic.
struct FtpTick::Readings {
    std::chrono::steady_clock::time_point now;
    std::vector<uint64_t> bytes;
    NicStats nic;
};

// Readings taken back to back take some microseconds. When they took longer
// (the tick thread preempted, or a counter's read held up in the kernel),
// the interface's reading holds traffic the sessions' does not, and of two
// seconds one reads high and one low by that stretch: 55 ms of a gigabit is
// 5 % of a second. Such readings are taken again, at most kReadingTries
// times in all, and the tightest is kept.
FtpTick::Readings FtpTick::stTakeReadings() const {
    const auto index = static_cast<unsigned int>(com.iIfIndexInUse);
    Readings best;
    auto bestStretch = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < kReadingTries; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        Readings r;
        r.bytes.resize(sessions.count());
        r.now = hooks.now ? hooks.now() : std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < r.bytes.size(); ++i) {
            r.bytes[i] = sessions.bytes(i, iDirection);
        }
        r.nic = hooks.nicStats ? hooks.nicStats(index) : GetNICStats(index);
        const auto stretch = std::chrono::steady_clock::now() - start;
        if (stretch < bestStretch) {
            best = std::move(r);
            bestStretch = stretch;
        }
        if (bestStretch <= kReadingStretch) {
            break;
        }
    }
    return best;
}

void FtpTick::vMeasureInterval(const Figures& f, const Readings& r) {
    FtpMeasureInfo& m = com.gFtpMeasure;
    trace(f.dl ? "\n****************Download****************"
               : "\n****************Upload****************");
    tpNow = r.now;
    dInterval =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(tpNow - m.tpLastTick).count()) /
        1000000.0;
    trace(Fmt("diff_interval(ms): %.0f", dInterval));
    m.tpLastTick = tpNow;
}

void FtpTick::vSumSessions(const Figures& f, const Readings& r) {
    f.total = 0;
    wxString perSession;
    for (std::size_t i = 0; i < r.bytes.size(); ++i) {
        uint64_t b = r.bytes[i];
        f.total += b;
        perSession += Fmt("\nthread%llu:%llu", static_cast<unsigned long long>(sessions.id(i)),
                          static_cast<unsigned long long>(b));
    }
    trace(perSession);
}

int64_t FtpTick::iApplicationKbit(const Figures& f) {
    int64_t appKbit = 0;
    if (iTickCount > 0) {
        int64_t growth = static_cast<int64_t>(f.total - f.lastTotal);
        appKbit = growth / 1000 * 8;
        f.rate = static_cast<double>(appKbit) * 1000.0 / dInterval;
        trace(Fmt("Instant(Kbps): %.2f", f.rate));
    }
    f.lastTotal = f.total;
    if (!f.dl) {
        trace(Fmt("Total Bytes: %llu", static_cast<unsigned long long>(f.total)));
    }
    return appKbit;
}

FtpTick::NicSample FtpTick::stReadInterface(const Figures& f, const Readings& r) {
    FtpMeasureInfo& m = com.gFtpMeasure;
    NicStats nic = r.nic;
    uint64_t inNow = nic.count("ibytes") ? nic["ibytes"] : kNoValue;
    uint64_t outNow = nic.count("obytes") ? nic["obytes"] : kNoValue;
    NicSample n;
    if (iTickCount > 0) {
        n.inKbit = NicGrowth(inNow, m.ullNicInBytesLast) / 1000 * 8;
        n.outKbit = NicGrowth(outNow, m.ullNicOutBytesLast) / 1000 * 8;
        trace(Fmt(f.dl ? "dwDLTmp=%llu" : "dwULTmp=%llu",
                  static_cast<unsigned long long>(f.dl ? inNow : outNow)));
        trace(Fmt(f.dl ? "dwDLDiff=%llu" : "dwULDiff=%llu",
                  static_cast<unsigned long long>(f.dl ? n.inKbit : n.outKbit)));
        trace(f.dl ? "dwDLDiff>=0" : "dwULDiff>=0");
        n.inRate =
            Fmt("%.0f", static_cast<double>(static_cast<int64_t>(n.inKbit)) * 1000.0 / dInterval);
        n.outRate =
            Fmt("%.0f", static_cast<double>(static_cast<int64_t>(n.outKbit)) * 1000.0 / dInterval);
    }
    m.ullNicInBytesLast = inNow;
    m.ullNicOutBytesLast = outNow;
    return n;
}

bool FtpTick::bBookSecond(const Figures& f, int64_t appKbit, const NicSample& n, bool& success) {
    const FtpTestPara& p = com.gFtpPara;
    const uint64_t nicKbit = f.dl ? n.inKbit : n.outKbit;
    const uint64_t nicOtherKbit = f.dl ? n.outKbit : n.inKbit;
    const double nk = static_cast<double>(static_cast<int64_t>(nicKbit));
    // The warm-up is the first two ticks that saw data: a second into which
    // a late first byte falls is only partly filled.
    const bool waiting = f.total == 0;
    if (waiting) {
        dWaitTime += dInterval;
    } else {
        ++iDataTicks;
    }
    const bool rejected = static_cast<double>(appKbit) > nk * 1.05 || f.rate <= 0 ||
                          f.rate > p.Test_upbound || waiting || iDataTicks <= 2;
    success = false;
    if (rejected) {
        trace(Fmt("Instant(Kbps): %.0f", f.rate));
        f.failTime += dInterval;
        trace(f.dl ? "Download Speed > Nic Rate" : "Upload Speed > Nic Rate");
        return f.failTime > dFailLimit(f);
    }
    f.successTime += dInterval;
    trace(Fmt("success time   (ms): %.0f", f.successTime));
    trace(Fmt("fail time      (ms): %.0f", f.failTime));
    f.appSum += static_cast<uint64_t>(appKbit);
    f.nicSum += nicKbit;
    f.nicOtherSum += nicOtherKbit;
    AppendSample(f.appList, Fmt("%.0f", f.rate));
    if (f.dl) {
        trace("DLSpeedInterval: " + f.appList);
    }
    AppendSample(f.nicList, f.dl ? n.inRate : n.outRate);
    AppendSample(f.nicOtherList, f.dl ? n.outRate : n.inRate);
    trace("Refresh progress bar");
    if (f.successTime > static_cast<double>(f.duration) * 1000) {
        success = true;
        return true;
    }
    int pos = static_cast<uint8_t>(
        static_cast<int>(f.successTime / static_cast<double>(f.duration) / 10.0));
    trace(Fmt(f.dl ? "[ftp_test]UpdateProgress[DL,%d]" : "[ftp_test]UpdateProgress[UL,%d]", pos));
    progress(pos);
    return false;
}

// The test time, plus the time spent waiting for the first byte (at most
// kMaxWaitMs of it, so a server that never sends still ends the pass). A
// test time of 0 ends at the first tick whatever it saw.
double FtpTick::dFailLimit(const Figures& f) const {
    const double test = static_cast<double>(f.duration) * 1000;
    if (f.duration == 0) {
        return test;
    }
    return test + std::min(dWaitTime, kMaxWaitMs);
}

void FtpTick::vEndPass(const Figures& f, bool success) {
    gCommon* g = &com;
    FtpMeasureInfo& m = g->gFtpMeasure;
    const bool dl = f.dl;
    if (success) {
        trace(wxString::FromUTF8(dl ? "下行成功秒數>指定測速時間，停止測速"
                                    : "上行成功秒數>指定測速時間，停止測速"));
        trace(dl ? "[ftp_test] DL Success,  UpdateProgress[DL,100]"
                 : "[ftp_test]UL success, UpdateProgress[UL,100]");
    } else {
        if (!dl) {
            trace(wxString::FromUTF8("上行失敗秒數>指定測速時間，停止測速"));
        }
        trace(dl ? "[ftp_test] DL failed,  UpdateProgress[DL,100]"
                 : "[ftp_test]UL failed, UpdateProgress[UL,100]");
    }
    progress(100);
    trace("Stop......");
    for (std::size_t i = 0; i < sessions.count(); ++i) {
        trace(Fmt("quit thread%llu", static_cast<unsigned long long>(sessions.id(i))));
        sessions.quit(i);
    }
    const double s = f.successTime;
    // No accepted second: the averages are marked invalid by the result
    // code; store 0 rather than 0/0.
    auto avg = [s](uint64_t kbit) { return s > 0 ? static_cast<double>(kbit) * 1000.0 / s : 0.0; };
    (dl ? m.dDLAvgSpeed : m.dULAvgSpeed) = avg(f.appSum);
    (dl ? g->DL_FTP_speed : g->UL_FTP_speed) = avg(f.appSum);
    (dl ? m.DL_NIC_speed : m.UL_NIC_speed) = avg(f.nicSum);
    (dl ? m.UL_at_DL_Test : m.DL_at_UL_Test) = avg(f.nicOtherSum);
    if (success) {
        g->ucFtpResult = FTP_RESULT_OK;
    } else if (s < 3000.0) {
        g->ucFtpResult = dl ? FTP_RESULT_DL_SHORT : FTP_RESULT_UL_SHORT;
        (dl ? g->bDLValid : g->bULValid) = false;
    } else {
        g->ucFtpResult = dl ? FTP_RESULT_DL_FAIL : FTP_RESULT_UL_FAIL;
    }
}

bool FtpTick::run() {
    vStartSideRequests();
    if (iDirection == 1 || iDirection == 2) {
        gCommon* g = &com;
        FtpMeasureInfo& m = g->gFtpMeasure;
        const FtpTestPara& p = g->gFtpPara;
        const bool dl = iDirection == 1;
        const Figures f{dl,
                        dl ? g->ullDLTotalBytes : g->ullULTotalBytes,
                        dl ? m.ullDLLastBytes : m.ullULLastBytes,
                        dl ? m.dDLInstant : m.dULInstant,
                        dl ? m.dDLSuccessTime : m.dULSuccessTime,
                        dl ? m.dDLFailTime : m.dULFailTime,
                        dl ? p.dl_duration : p.ul_duration,
                        dl ? m.ullDLKbitSum : m.ullULKbitSum,
                        dl ? m.ullDLNicKbitSum : m.ullULNicKbitSum,
                        dl ? m.ullULNicKbitSumAtDL : m.ullDLNicKbitSumAtUL,
                        dl ? m.DL_FTP_speed_interval : m.UL_FTP_speed_interval,
                        dl ? m.DL_NIC_speed_interval : m.UL_NIC_speed_interval,
                        dl ? m.szULNicIntervalAtDL : m.szDLNicIntervalAtUL};
        const Readings r = stTakeReadings();
        vMeasureInterval(f, r);
        vSumSessions(f, r);
        const int64_t appKbit = iApplicationKbit(f);
        const NicSample nic = stReadInterface(f, r);
        bool success = false;
        if (bBookSecond(f, appKbit, nic, success)) {
            vEndPass(f, success);
            return false;
        }
    }
    ++iTickCount;
    return true;
}

} // namespace WEXA

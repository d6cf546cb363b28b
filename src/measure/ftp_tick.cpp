// One run of the tick: sum the sessions, check against the interface and the
// ceiling, book the second, and end the pass when enough time is booked.
#include "measure/ftp_tick.h"

#include "gCommon.h"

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

FtpTick::FtpTick(int direction, const FtpHooks& h, FtpTickSessions& s)
    : iDirection(direction), hooks(h), sessions(s) {}

void FtpTick::trace(const wxString& s) const {
    if (hooks.trace) {
        hooks.trace(s);
    } else {
        gpCom->vSavelog(s);
    }
}

void FtpTick::progress(int position) const {
    if (hooks.updateProgress) {
        hooks.updateProgress(iDirection == 1 ? 1 : 0, position);
    }
}

bool FtpTick::run() {
    gCommon* g = gpCom;
    FtpMeasureInfo& m = g->gFtpMeasure;
    FtpTestPara& p = g->gFtpPara;

    if (iTickCount % 3 == 0) {
        if (hooks.startTracking) {
            hooks.startTracking();
        }
        if (hooks.startSystemResource) {
            hooks.startSystemResource();
        }
    }

    if (iDirection == 1 || iDirection == 2) {
        const bool dl = iDirection == 1;
        uint64_t& total = dl ? g->ullDLTotalBytes : g->ullULTotalBytes;
        uint64_t& lastTotal = dl ? m.ullDLLastBytes : m.ullULLastBytes;
        double& rate = dl ? m.dDLInstant : m.dULInstant;
        double& successTime = dl ? m.dDLSuccessTime : m.dULSuccessTime;
        double& failTime = dl ? m.dDLFailTime : m.dULFailTime;
        const uint64_t duration = dl ? p.dl_duration : p.ul_duration;
        uint64_t& appSum = dl ? m.ullDLKbitSum : m.ullULKbitSum;
        uint64_t& nicSum = dl ? m.ullDLNicKbitSum : m.ullULNicKbitSum;
        uint64_t& nicOtherSum = dl ? m.ullULNicKbitSumAtDL : m.ullDLNicKbitSumAtUL;
        wxString& appList = dl ? m.DL_FTP_speed_interval : m.UL_FTP_speed_interval;
        wxString& nicList = dl ? m.DL_NIC_speed_interval : m.UL_NIC_speed_interval;
        wxString& nicOtherList = dl ? m.szULNicIntervalAtDL : m.szDLNicIntervalAtUL;

        // Interval since the previous tick.
        trace(dl ? "\n****************Download****************" : "\n****************Upload****************");
        tpNow = hooks.now ? hooks.now() : std::chrono::steady_clock::now();
        dInterval = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(tpNow - m.tpLastTick).count()) /
                    1000000.0;
        trace(Fmt("diff_interval(ms): %.0f", dInterval));
        m.tpLastTick = tpNow;

        // Sum of the sessions' counters.
        total = 0;
        wxString perSession;
        for (std::size_t i = 0; i < sessions.count(); ++i) {
            uint64_t b = sessions.bytes(i, iDirection);
            total += b;
            perSession += Fmt("\nthread%llu:%llu", static_cast<unsigned long long>(sessions.id(i)),
                              static_cast<unsigned long long>(b));
        }
        trace(perSession);

        // Application kilobits and rate.
        int64_t appKbit = 0;
        if (iTickCount > 0) {
            int64_t growth = static_cast<int64_t>(total - lastTotal);
            appKbit = growth / 1000 * 8;
            rate = static_cast<double>(appKbit) * 1000.0 / dInterval;
            trace(Fmt("Instant(Kbps): %.2f", rate));
        }
        lastTotal = total;
        if (!dl) {
            trace(Fmt("Total Bytes: %llu", static_cast<unsigned long long>(total)));
        }

        // Interface counters and their growth.
        NicStats nic = hooks.nicStats ? hooks.nicStats(static_cast<unsigned int>(g->iIfIndexInUse))
                                      : GetNICStats(static_cast<unsigned int>(g->iIfIndexInUse));
        uint64_t inNow = nic.count("ibytes") ? nic["ibytes"] : kNoValue;
        uint64_t outNow = nic.count("obytes") ? nic["obytes"] : kNoValue;
        uint64_t inKbit = 0;
        uint64_t outKbit = 0;
        wxString inRate;
        wxString outRate;
        if (iTickCount > 0) {
            inKbit = NicGrowth(inNow, m.ullNicInBytesLast) / 1000 * 8;
            outKbit = NicGrowth(outNow, m.ullNicOutBytesLast) / 1000 * 8;
            trace(Fmt(dl ? "dwDLTmp=%llu" : "dwULTmp=%llu", static_cast<unsigned long long>(dl ? inNow : outNow)));
            trace(Fmt(dl ? "dwDLDiff=%llu" : "dwULDiff=%llu", static_cast<unsigned long long>(dl ? inKbit : outKbit)));
            trace(dl ? "dwDLDiff>=0" : "dwULDiff>=0");
            inRate = Fmt("%.0f", static_cast<double>(static_cast<int64_t>(inKbit)) * 1000.0 / dInterval);
            outRate = Fmt("%.0f", static_cast<double>(static_cast<int64_t>(outKbit)) * 1000.0 / dInterval);
        }
        m.ullNicInBytesLast = inNow;
        m.ullNicOutBytesLast = outNow;

        // Whether the second counts, and whether the pass ends.
        const uint64_t nicKbit = dl ? inKbit : outKbit;
        const uint64_t nicOtherKbit = dl ? outKbit : inKbit;
        const double n = static_cast<double>(static_cast<int64_t>(nicKbit));
        const bool rejected = static_cast<double>(appKbit) > n * 1.05 || rate <= 0 || rate > p.Test_upbound ||
                              iTickCount <= 1;
        bool stopPass = false;
        bool success = false;
        if (rejected) {
            trace(Fmt("Instant(Kbps): %.0f", rate));
            failTime += dInterval;
            trace(dl ? "Download Speed > Nic Rate" : "Upload Speed > Nic Rate");
            stopPass = failTime > static_cast<double>(duration) * 1000;
        } else {
            successTime += dInterval;
            trace(Fmt("success time   (ms): %.0f", successTime));
            trace(Fmt("fail time      (ms): %.0f", failTime));
            appSum += static_cast<uint64_t>(appKbit);
            nicSum += nicKbit;
            nicOtherSum += nicOtherKbit;
            AppendSample(appList, Fmt("%.0f", rate));
            if (dl) {
                trace("DLSpeedInterval: " + appList);
            }
            AppendSample(nicList, dl ? inRate : outRate);
            AppendSample(nicOtherList, dl ? outRate : inRate);
            trace("Refresh progress bar");
            if (successTime > static_cast<double>(duration) * 1000) {
                stopPass = true;
                success = true;
            } else {
                int pos = static_cast<uint8_t>(static_cast<int>(successTime / static_cast<double>(duration) / 10.0));
                trace(Fmt(dl ? "[ftp_test]UpdateProgress[DL,%d]" : "[ftp_test]UpdateProgress[UL,%d]", pos));
                progress(pos);
            }
        }

        if (stopPass) {
            // End of the pass: stop the sessions, store the averages and the result.
            if (success) {
                trace(wxString::FromUTF8(dl ? "下行成功秒數>指定測速時間，停止測速" : "上行成功秒數>指定測速時間，停止測速"));
                trace(dl ? "[ftp_test] DL Success,  UpdateProgress[DL,100]" : "[ftp_test]UL success, UpdateProgress[UL,100]");
            } else {
                if (!dl) {
                    trace(wxString::FromUTF8("上行失敗秒數>指定測速時間，停止測速"));
                }
                trace(dl ? "[ftp_test] DL failed,  UpdateProgress[DL,100]" : "[ftp_test]UL failed, UpdateProgress[UL,100]");
            }
            progress(100);
            trace("Stop......");
            for (std::size_t i = 0; i < sessions.count(); ++i) {
                trace(Fmt("quit thread%llu", static_cast<unsigned long long>(sessions.id(i))));
                sessions.quit(i);
            }
            const double s = successTime;
            // No accepted second: the averages are marked invalid by the
            // result code; store 0 rather than 0/0.
            auto avg = [s](uint64_t kbit) { return s > 0 ? static_cast<double>(kbit) * 1000.0 / s : 0.0; };
            (dl ? m.dDLAvgSpeed : m.dULAvgSpeed) = avg(appSum);
            (dl ? g->DL_FTP_speed : g->UL_FTP_speed) = avg(appSum);
            (dl ? m.DL_NIC_speed : m.UL_NIC_speed) = avg(nicSum);
            (dl ? m.UL_at_DL_Test : m.DL_at_UL_Test) = avg(nicOtherSum);
            if (success) {
                g->ucFtpResult = FTP_RESULT_OK;
            } else if (s < 3000.0) {
                g->ucFtpResult = dl ? FTP_RESULT_DL_SHORT : FTP_RESULT_UL_SHORT;
                (dl ? g->bDLValid : g->bULValid) = false;
            } else {
                g->ucFtpResult = dl ? FTP_RESULT_DL_FAIL : FTP_RESULT_UL_FAIL;
            }
            return false;
        }
    }

    // Arm the next run.
    ++iTickCount;
    return true;
}

} // namespace WEXA

// The run's work as the program does it: the rules the adapter holds, run
// through the real pass and the real report against loopback ends, with a
// recording host in place of the window.
#include "flow/run_adapter.h"
#include "flow/run_rig.h"
#include "report_fixture.h"
#include "support/portal_env.h"
#include "support/trace_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace WEXA;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new reporttest::WxEnvironment);

// The adapter is handed the test's own record, fresh for each test.
class Adapter : public ::testing::Test {
protected:
    void TearDown() override { host.JoinAll(); }

    // A pass without sessions: it finds no connection after a short wait,
    // without any traffic.
    static RunAdapterOptions quick() {
        RunAdapterOptions o;
        o.pass.connectWait = std::chrono::milliseconds(200);
        o.report.where.host = "127.0.0.1";
        o.report.where.service = nettest::closed_port();
        o.report.where.limits.connect = std::chrono::milliseconds(3000);
        o.report.where.limits.send = std::chrono::milliseconds(3000);
        o.report.where.limits.read = std::chrono::milliseconds(3000);
        return o;
    }

    // Before the host, so that its step threads are joined while it lives.
    gCommon rec;
    CpuSamples samples;
    velmar_test::RunLog log;
    velmar_test::RecordingHost host{log};
};

TEST_F(Adapter, ADownloadPassClearsTheFamilysReportFiguresAnUploadPassDoesNot) {
    for (const char* mode : {"DL", "UL"}) {
        SCOPED_TRACE(mode);
        const bool dl = std::string(mode) == "DL";
        // The figures the family before left.
        FtpMeasureInfo& m0 = rec.gFtpMeasure;
        rec.DL_FTP_speed = 81234.5;
        rec.UL_FTP_speed = 40321.25;
        m0.DL_NIC_speed = m0.UL_NIC_speed = 900.5;
        m0.UL_at_DL_Test = m0.DL_at_UL_Test = 12.5;
        m0.dDLSuccessTime = m0.dULSuccessTime = 9;
        m0.DL_FTP_speed_interval = m0.UL_FTP_speed_interval = "1,2,3";
        m0.DL_NIC_speed_interval = m0.UL_NIC_speed_interval = "4,5,6";
        m0.szULNicIntervalAtDL = m0.szDLNicIntervalAtUL = "7,8,9";
        rec.gFtpPara.szTestMode = mode;
        rec.gFtpPara.szIPVersion = "v4";
        rec.gFtpPara.dl_session = rec.gFtpPara.ul_session = 0;
        const FtpMeasureInfo before = rec.gFtpMeasure;
        const double ulShown = rec.UL_FTP_speed;
        log.clear();
        host.SetState(STATE_INITIAL);

        RunAdapter work(host, rec, samples, quick());
        const uint8_t code = work.ftp_test();
        EXPECT_TRUE(code == FTP_RESULT_NOCONNECT || code == FTP_RESULT_NOCONNECT_NOPING)
            << int(code);

        // The pass reached the window only through the host.
        EXPECT_TRUE(log.has("state 5"));
        EXPECT_TRUE(log.has("DisableAllImgByEvent"));
        EXPECT_TRUE(log.has(dl ? "progress DL 0" : "progress UL 0"));
        // The upload side of the family's figures is not the pass's own
        // reset's: only the download pass's report reset clears it.
        const FtpMeasureInfo& m = rec.gFtpMeasure;
        if (dl) {
            EXPECT_EQ(m.UL_NIC_speed, 0);
            EXPECT_EQ(m.DL_at_UL_Test, 0);
            EXPECT_EQ(m.dULSuccessTime, 0);
            EXPECT_TRUE(m.UL_FTP_speed_interval.empty());
            EXPECT_TRUE(m.UL_NIC_speed_interval.empty());
            EXPECT_TRUE(m.szDLNicIntervalAtUL.empty());
            EXPECT_EQ(rec.UL_FTP_speed, 0);
        } else {
            EXPECT_EQ(m.UL_NIC_speed, before.UL_NIC_speed);
            EXPECT_EQ(m.DL_at_UL_Test, before.DL_at_UL_Test);
            EXPECT_EQ(m.DL_NIC_speed_interval, before.DL_NIC_speed_interval);
            EXPECT_EQ(m.szULNicIntervalAtDL, before.szULNicIntervalAtDL);
            EXPECT_EQ(rec.UL_FTP_speed, ulShown);
        }
    }
}

TEST_F(Adapter, AFailedReportLeavesTheFamilysRecordAtItsResetValues) {
    for (const char* family : {"v4", "v6"}) {
        SCOPED_TRACE(family);
        const bool v6 = std::string(family) == "v6";
        reporttest::fill_record(rec);
        rec.SetCookie("ASP.NET_SessionId=k3j5h7g9f2d4s6a8");
        // What a good report of an earlier run left.
        ReportResult earlier;
        earlier.flags = "AP-0000000000A-X";
        earlier.itime = "2026/12/01 10:00:00";
        earlier.result_url = "http://portal.velmar.example/result/old";
        earlier.Result_Hide = 1;
        rec.gReport.stResult = rec.gReport.stResultV4 = rec.gReport.stResultV6 = earlier;
        rec.gReport.bReportOK = rec.gReport.bReportOK_v4 = rec.gReport.bReportOK_v6 = true;

        RunAdapter work(host, rec, samples, quick());
        work.init_report_info();
        samples = CpuSamples{};
        work.start_compute_cpu_loading();
        work.get_cpu_sample("start");
        // The samples go into the lists the adapter was lent, which the
        // report reads.
        ASSERT_GT(rec.ucCpuCount, 0);
        EXPECT_EQ(samples.vecCpuStart.size(), rec.ucCpuCount);
        EXPECT_GT(samples.stCpuStart.lIdleTicks, 0);
        EXPECT_EQ(samples.stCpuFinish.lIdleTicks, 0);
        vtest::TraceCapture trace;
        work.send_http_c(family);
        EXPECT_GE(samples.stCpuFinish.lIdleTicks, samples.stCpuStart.lIdleTicks);
        EXPECT_GT(samples.vecCpuFinish.at(0).lIdleTicks + samples.vecCpuFinish.at(0).lUserTicks +
                      samples.vecCpuFinish.at(0).lSystemTicks,
                  0);

        const ReportInfo& rep = rec.gReport;
        EXPECT_FALSE(rep.bReportOK);
        EXPECT_FALSE(v6 ? rep.bReportOK_v6 : rep.bReportOK_v4);
        const ReportResult& kept = v6 ? rep.stResultV6 : rep.stResultV4;
        EXPECT_TRUE(kept.flags.empty()) << kept.flags;
        EXPECT_TRUE(kept.itime.empty()) << kept.itime;
        EXPECT_TRUE(kept.result_url.empty());
        EXPECT_TRUE(kept.Reply_Isp.empty());
        EXPECT_EQ(kept.Result_Hide, 4);
        EXPECT_EQ(kept.envcode, 0);
        // The local serial and time stay in the shown record only.
        EXPECT_FALSE(rep.stResult.flags.empty());
        EXPECT_FALSE(rep.stResult.itime.empty());
        // The report was made and posted: it failed at the portal's end.
        EXPECT_FALSE(trace.contains("[send_http_c]no session cookie, report not sent"));
    }
}

TEST_F(Adapter, TheBrowserGetsTheAddressOrATraceLine) {
    struct Row {
        bool launcher;
        bool starts;
        bool failedLine;
    };
    const Row rows[] = {{false, false, true}, {true, false, true}, {true, true, false}};
    for (const Row& row : rows) {
        RunAdapterOptions o = quick();
        std::vector<std::string> opened;
        if (row.launcher) {
            o.launchBrowser = [&opened, &row](const wxString& a) {
                opened.push_back(a.utf8_string());
                return row.starts;
            };
        }
        RunAdapter work(host, rec, samples, o);
        vtest::TraceCapture trace;
        work.vOpenBrowser("https://www.velmar.example/r?id=1");
        EXPECT_EQ(opened.size(), row.launcher ? 1u : 0u);
        EXPECT_TRUE(trace.contains("[vOpenBrowser]https://www.velmar.example/r?id=1"));
        EXPECT_EQ(trace.contains("[vOpenBrowser]the browser did not start"), row.failedLine)
            << row.launcher << row.starts;
    }
}

} // namespace

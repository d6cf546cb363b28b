/*
 * Pins the start state of the program's settings record and the locking of its two shared texts.
 * The first test dirties some fields of a fresh gCommon, runs CStartAppSetting on it and then
 * compares the record field by field through a const reference. The second has four threads set
 * and get the cookie and the ISP name of one record at the same time. Both work on a local record,
 * so the one behind gpCom is checked only for being there.
 */
#include "gCommon.h"

#include <gtest/gtest.h>

#include <thread>

using namespace WEXA;

namespace {

// The program's record exists before main; start values on a record of the
// test's own.
TEST(GCommon, StartValuesAfterStartAppSetting) {
    ASSERT_NE(gpCom, nullptr);
    gCommon rec;
    // These five fields get values other than the expected ones, so their checks below pass only
    // if CStartAppSetting really writes them. The remaining fields are not preset, so their checks
    // cover construction and the call together.
    rec.bAgreed = true;
    rec.bFirstRun = false;
    rec.Ad_URL1 = "x";
    rec.Ad_URL2 = "y";
    rec.szReportCode = "z";
    rec.CStartAppSetting();
    const gCommon& c = rec;

    // GetAppVersion is tested for the same texts, "3.0" for type 1 and "3.0.3" for type 2, so a
    // new version number has to change both tests.
    EXPECT_EQ(c.App_ver, "3.0");
    EXPECT_EQ(c.szAppVersionFull, "3.0.3");
    EXPECT_EQ(c.szReleaseDate, "2021-04-15");
    EXPECT_TRUE(c.bFirstRun);
    EXPECT_FALSE(c.bAgreed);
    EXPECT_FALSE(c.AutoTest);
    // Besides bFirstRun, this is the only flag checked here that starts as true.
    EXPECT_TRUE(c.gFtpPara.bDefaultUsed);
    EXPECT_TRUE(c.Ad_URL1.empty());
    EXPECT_TRUE(c.Ad_URL2.empty());
    EXPECT_TRUE(c.szReportCode.empty());

    // Everything else 0, false or empty.
    for (const wxString* s : {&c.szFtp1ServerIPv4,
                              &c.szFtp1ServerIPv6,
                              &c.szWebServerIpV4,
                              &c.szWebServerIpV6,
                              &c.szFtp2ServerIPv4,
                              &c.szFtp2ServerIPv6,
                              &c.User_os,
                              &c.User_antivir,
                              &c.HotFix,
                              &c.Exe,
                              &c.Pc_Model,
                              &c.CPU,
                              &c.agreement,
                              &c.szAgreementShow,
                              &c.ver_server,
                              &c.ver_min,
                              &c.announcement,
                              &c.Ipv6_Enable,
                              &c.Ad_End_URL,
                              &c.Info_URL,
                              &c.update_url,
                              &c.Whois_Server1,
                              &c.Whois_Server2,
                              &c.Whois_Server3,
                              &c.wan_ip,
                              &c.wan_ipv4,
                              &c.wan_ipv6,
                              &c.szMTU,
                              &c.User_localip,
                              &c.szLocalIPv4,
                              &c.szLocalIPv6,
                              &c.szNicName_v4,
                              &c.szNicName_v6,
                              &c.User_net_parameter,
                              &c.Power,
                              &c.szNetshState,
                              &c.gFtpPara.url,
                              &c.gFtpPara.uid,
                              &c.gFtpPara.pwd,
                              &c.gFtpPara.ul_path,
                              &c.gFtpPara.dl_path,
                              &c.gFtpPara.user_rate,
                              &c.gFtpPara.report_url,
                              &c.gFtpPara.szTestMode,
                              &c.gFtpPara.szIPVersion,
                              &c.gICMPinfo.szICMP4Result,
                              &c.gICMPinfo.szICMP6Result,
                              &c.gFtpMeasure.DL_FTP_speed_interval,
                              &c.gFtpMeasure.UL_FTP_speed_interval,
                              &c.gReport.stResult.flags,
                              &c.gReport.stResultV4.result_url,
                              &c.gTraceCfg.Report_URL}) {
        // The message prints the leftover text, not the field name, so a failing field has to be
        // found by its content.
        EXPECT_TRUE(s->empty()) << s->utf8_string();
    }
    EXPECT_TRUE(c.GetCookie().empty());
    EXPECT_TRUE(c.GetUserIsp().empty());
    // bFtpConnected is read with load() because the elements of a braced list must all have one
    // type for the loop to compile.
    for (bool b : {c.Test_Allow, c.bGetNetshState, c.bDLValid, c.bULValid, c.bDLValid_v4,
                   c.bULValid_v4, c.bDLValid_v6, c.bULValid_v6, c.bAutoTestErrLog,
                   c.bFtpConnected.load(), c.gICMPinfo.bICMP4Finish, c.gICMPinfo.bICMP6Finish,
                   c.gReport.bReportOK, c.gReport.bReportOK_v4, c.gReport.bReportOK_v6}) {
        EXPECT_FALSE(b);
    }
    EXPECT_EQ(c.ucCpuCount, 0);
    EXPECT_EQ(c.SystemDriveFreeSpace, 0.0f);
    EXPECT_EQ(c.iMemFree, 0);
    EXPECT_EQ(c.iMemTotal, 0);
    EXPECT_EQ(c.iAppErrCode, 0);
    // Related numbers are added and compared once. A failure shows the sum, not the field that
    // caused it.
    EXPECT_EQ(c.gdwMTU_v4 + c.gdwMTU_v6 + c.gdwSpeed_v4 + c.gdwSpeed_v6, 0u);
    EXPECT_EQ(c.iIfIndex_v4 + c.iIfIndex_v6 + c.iIfIndexInUse + c.iResultHide, 0);
    EXPECT_EQ(c.DL_FTP_speed + c.UL_FTP_speed + c.dDLSpeed_v4 + c.dULSpeed_v4 + c.dDLSpeed_v6 +
                  c.dULSpeed_v6,
              0.0);
    EXPECT_EQ(c.ullDLTotalBytes + c.ullULTotalBytes, 0u);
    EXPECT_EQ(c.Test_Seq + c.ucFtpResult + c.ucFtpResult_v4 + c.ucFtpResult_v6, 0);
    EXPECT_EQ(c.gFtpPara.timeout + c.gFtpPara.ul_session + c.gFtpPara.dl_session +
                  c.gFtpPara.lULBufferSize + c.gFtpPara.lDLBufferSize,
              0);
    EXPECT_EQ(c.gFtpPara.ul_duration + c.gFtpPara.dl_duration, 0u);
    EXPECT_EQ(c.gFtpPara.Test_upbound, 0.0);
    EXPECT_EQ(c.gICMPinfo.lICMP4MaxRTT + c.gICMPinfo.lICMP4MinRTT + c.gICMPinfo.lICMP6MaxRTT +
                  c.gICMPinfo.lICMP6MinRTT,
              0);
    EXPECT_EQ(c.gICMPinfo.fICMP4AvgRTT + c.gICMPinfo.fICMP6AvgRTT, 0.0f);
    EXPECT_EQ(c.gFtpMeasure.ullDLKbitSum + c.gFtpMeasure.ullULKbitSum +
                  c.gFtpMeasure.ullNicInBytesLast + c.gFtpMeasure.ullNicOutBytesLast,
              0u);
    EXPECT_EQ(c.gFtpMeasure.dDLAvgSpeed + c.gFtpMeasure.dULAvgSpeed + c.gFtpMeasure.DL_NIC_speed +
                  c.gFtpMeasure.UL_NIC_speed,
              0.0);
    // A value-initialised time_point is the clock's epoch, the counterpart of 0 for a tick.
    EXPECT_EQ(c.gFtpMeasure.tpLastTick, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(
        c.gReport.stResult.Result_Hide + c.gReport.stResult.cntenv + c.gReport.stResult.envcode, 0);
    EXPECT_TRUE(c.gTraceCfg.Default_URL.empty());
    EXPECT_TRUE(c.gTraceCfg.DNS_List.empty());
    EXPECT_EQ(c.gTraceCfg.Tracetcp_port + c.gTraceCfg.Timeout_Netstat, 0);
    // The loop takes in each entry of szText, so entries added later are checked without a change
    // here.
    for (const wxString& s : c.gRegistryInfo.szText) {
        EXPECT_TRUE(s.empty());
    }
}

// The cookie and the ISP name are written and read from several threads at
// once (the tracking request overlaps the step thread).
TEST(GCommon, CookieAndIspAreSafeAcrossThreads) {
    gCommon rec;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it, while rec is shared by
        // reference on purpose.
        threads.emplace_back([t, &rec] {
            for (int i = 0; i < 2000; ++i) {
                // Both fields get the same text, for example "sid=3_1999_value", whose fixed start
                // and end make a half-written value visible.
                const wxString v = wxString::Format("sid=%d_%d_value", t, i);
                rec.SetCookie(v);
                rec.SetUserIsp(v);
                // Another thread may have written since the set, so the value read need not equal
                // v; only the parts common to all the texts are checked.
                EXPECT_TRUE(rec.GetCookie().StartsWith("sid="));
                EXPECT_TRUE(rec.GetUserIsp().EndsWith("_value"));
            }
        });
    }
    // The threads use rec by reference and must end before it goes out of scope. Destroying a
    // thread that is still joinable would also terminate the program.
    for (auto& th : threads) {
        th.join();
    }
}

} // namespace

// Whole runs of the test sequence against the recording host and work: the
// screens, the progress, the calls in their order and the record after.
#include "flow/run_rig.h"

#include "flow/display.h"
#include "flow/qr_text.h"
#include "support/portal_env.h"
#include "support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include "velmar_settings.h"

using namespace WEXA;
using namespace velmar_test;
using Strings = std::vector<std::string>;
using Ints = std::vector<int>;

namespace {

const Ints kFirstRunBoth{11, 4, 5, 12, 5, 12, 6};
// A configuration step that gets through reports exactly these values. A run that ends early
// leaves a prefix of them: exit 7 stops after 90 and exit 10 after 50, so the last value tells how
// far the step came.
const Ints kConfigProgress{0, 10, 20, 30, 50, 70, 80, 90, 100};

// Reads the progress back from the log. with() hands back what follows the prefix, so "progress
// CONFIG 70" arrives here as "70". std::stoi throws on text that is no number, which would fail
// the test at once.
Ints ConfigProgress(const RunRig& r) {
    Ints out;
    for (const std::string& p : r.log.with("progress CONFIG ")) {
        out.push_back(std::stoi(p));
    }
    return out;
}

// The calls without the one side thread whose place among them is free.
Strings Ordered(const Strings& calls) {
    // Drops vGetSystemInfo because it runs beside the step and may be logged at a different place
    // in each run. Lines beginning with "refused " go as well, as they record a step that was
    // turned down and not a call that was made. What remains has a fixed order and can be compared
    // as a whole.
    Strings out;
    for (const std::string& c : calls) {
        if (c != "vGetSystemInfo" && c.rfind("refused ", 0) != 0) {
            out.push_back(c);
        }
    }
    return out;
}

// "v4 DL", "v4 UL", ... in the order the passes ran.
Strings Passes(const RunRig& r) {
    Strings out;
    for (const std::string& p : r.log.with("ftp_test ")) {
        // Five characters hold the family and the direction: "v4 DL seq=1 url=..." becomes "v4
        // DL".
        out.push_back(p.substr(0, 5));
    }
    return out;
}

// A rig whose version check goes straight to the test (a repeated run).
void StraightToTest(RunRig& r) {
    // With the agreement already given and the first run behind it, the run goes from state 11 to
    // state 5 without stopping at the announcement. The indexes 4 and 6 return as "if=4" and
    // "if=6" in the logged passes, so a mix-up of the families would show.
    r.record->bFirstRun = false;
    r.record->bAgreed = true;
    r.work.a1 = {VersionScreen::Test, true};
    r.record->iIfIndex_v4 = 4;
    r.record->iIfIndex_v6 = 6;
}

// TestInit only sets the run going; the steps continue on other threads. JoinAll has to come
// before any check, or the log and the record would be read while they are still being written.
void RunToEnd(RunRig& r) {
    r.run.TestInit();
    r.host.JoinAll();
}

// Follows one rig through a first run that halts at the announcement, the agreement given with
// Next, and then a repeat from the result screen. The log is cleared before each press, so every
// group of checks sees only what that press caused.
TEST(TestRunFlow, FirstRunOverBothFamiliesThenTheRepeatRun) {
    RunRig r;
    r.record->iIfIndex_v4 = 4;
    r.record->iIfIndex_v6 = 6;
    ASSERT_TRUE(r.record->bFirstRun);
    RunToEnd(r);
    EXPECT_EQ(r.states(), (Ints{11, 4}));
    // The run rests at state 4 here: nothing of the configuration step may happen before the user
    // agrees, so the list ends with the network name lookup.
    EXPECT_EQ(r.calls(), (Strings{"vShowConnecting", "vClearCpuSamples", "run_icmp", "send_http_a1",
                                  "vStateAnnounce", "get_isp"}));
    EXPECT_EQ(r.log.with("trace ").back(), "[send_http_a1]end");

    r.log.clear();
    const ButtonAction agree = r.Press(RunButton::Next);
    EXPECT_EQ(agree.what, ButtonDo::AgreeTest);
    EXPECT_TRUE(r.record->bAgreed);
    EXPECT_EQ(r.states(), (Ints{5, 12, 5, 12, 6}));
    EXPECT_EQ(ConfigProgress(r), kConfigProgress);
    // The sequence number ties the calls together: the first pair goes out with 0, the IPv4 passes
    // and report carry 1, the second pair still has 1, and the IPv6 passes carry 2. The shown
    // figures start afresh for each family: 100/0 and 100/50 for IPv4, then 60/0 and 60/30, so
    // nothing of IPv4 is left in the IPv6 figures.
    EXPECT_EQ(Ordered(r.calls()),
              (Strings{"GetSystemInfoByCmd",
                       "vReportUserWanIP",
                       "send_http_a2",
                       "send_http_b1 seq=0",
                       "send_http_b2 seq=0",
                       "get_ftpserver_ip",
                       "init_report_info",
                       "start_compute_cpu_loading",
                       "get_cpu_sample start",
                       "ftp_test v4 DL seq=1 url=192.0.2.21 if=4 shown=100/0",
                       "ftp_test v4 UL seq=1 url=192.0.2.21 if=4 shown=100/50",
                       "vUpdateStatus",
                       "send_http_c v4 seq=1 code=0 figures=100/50",
                       "start_compute_cpu_loading",
                       "get_cpu_sample start",
                       "send_http_b1 seq=1",
                       "send_http_b2 seq=1",
                       "ftp_test v6 DL seq=2 url=2001:db8:2::21 if=6 shown=60/0",
                       "ftp_test v6 UL seq=2 url=2001:db8:2::21 if=6 shown=60/30",
                       "vUpdateStatus",
                       "send_http_c v6 seq=2 code=0 figures=60/30",
                       "showresult"}));
    // The memory-and-disk facts are in before the first pass.
    ASSERT_GE(r.log.index("vGetSystemInfo"), 0);
    // A negative index would pass this comparison, which is why the assertion above first makes
    // sure that the line is in the log.
    EXPECT_LT(r.log.index("vGetSystemInfo"),
              r.log.index("ftp_test v4 DL seq=1 url=192.0.2.21 if=4 shown=100/0"));
    // The IPv6 passes wait for the analysis screen of IPv4.
    EXPECT_LT(r.log.index("send_http_b2 seq=1"), r.log.index("wait state 12"));
    // Only the presence of these traces is checked, not their order; the order is covered by the
    // list of calls.
    const Strings traces = r.log.with("trace ");
    for (const char* t :
         {"vStateTest", "step_a2", "[step_a2]UpdateProgress[CONFIG,0]",
          "[step_a2]UpdateProgress[CONFIG,20]", "ftp_B_D()", "[ftp_B_D]start_compute_cpu_loading",
          "[ftp_T]start_compute_cpu_loading"}) {
        EXPECT_NE(std::find(traces.begin(), traces.end(), t), traces.end()) << t;
    }
    // IPv4 succeeded: its figures and report are shown.
    EXPECT_EQ(r.record->Ipv6_Enable, "D");
    // IPv6 ran last with 60/30, yet the record holds the IPv4 figures: the choice of what to show
    // is made after both families and does not simply keep the latest pass.
    EXPECT_EQ(r.record->DL_FTP_speed, 100);
    EXPECT_EQ(r.record->UL_FTP_speed, 50);
    EXPECT_EQ(r.record->gReport.stResult.result_url, "http://portal.velmar.example/result/v4");
    EXPECT_TRUE(r.record->gReport.bReportOK);

    // Next on the result screen: the repeat run, without the agreement.
    r.log.clear();
    // The version check must now lead to the test. With the earlier outcome the repeat would halt
    // at the announcement again instead of reaching state 5.
    r.work.a1 = {VersionScreen::Test, true};
    const ButtonAction again = r.Press(RunButton::Next);
    EXPECT_EQ(again.what, ButtonDo::Again);
    EXPECT_TRUE(again.bHideNext);
    EXPECT_FALSE(r.record->bFirstRun);
    EXPECT_TRUE(r.record->bAgreed);
    // State 4 is absent between 11 and 5, which is the visible difference from the first run.
    EXPECT_EQ(r.states(), (Ints{11, 5, 12, 5, 12, 6}));
    EXPECT_EQ(ConfigProgress(r), kConfigProgress);
    const Strings repeat = r.calls();
    // The repeat counts the active interfaces before anything else, even before the connecting
    // screen. Only the first five calls are compared in order; the network name lookup after them
    // is checked for presence alone.
    EXPECT_EQ(Strings(repeat.begin(), repeat.begin() + 5),
              (Strings{"iCountNicActive", "vShowConnecting", "vClearCpuSamples", "run_icmp",
                       "send_http_a1"}));
    EXPECT_TRUE(r.log.has("get_isp"));
    EXPECT_EQ(Passes(r), (Strings{"v4 DL", "v4 UL", "v6 DL", "v6 UL"}));
    EXPECT_EQ(r.log.with("send_http_c ").size(), 2u);
}

// Two clicks on Next must lead to one repeat run. The second click has to fall into the time when
// the first run is under way, so the version check is held back on its own thread while the main
// thread clicks again.
TEST(TestRunFlow, NextOnTheResultScreenStartsOneRun) {
    RunRig r;
    StraightToTest(r);
    RunToEnd(r);
    ASSERT_EQ(r.host.GetState(), STATE_SHOWRESULT);

    // Hold the repeat run's version check until the second click is in.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // The hook runs inside the call, on the thread that makes it, so blocking here stops the run
    // and leaves the main thread free. It refers to local variables, so JoinAll has to finish
    // before the test returns.
    r.work.during = [&](const std::string& call) {
        if (call == "send_http_a1") {
            std::unique_lock<std::mutex> lock(m);
            // The predicate covers both orders: if release is already true when this thread
            // arrives, it passes without waiting for a notification that has gone by.
            cv.wait(lock, [&] { return release; });
        }
    };
    r.log.clear();
    // ActionFor and vCarryOut are called separately because Press returns only when the run is
    // through, and with the version check held that would never happen.
    const ButtonAction first = r.run.ActionFor(RunButton::Next);
    r.run.vCarryOut(first);
    const ButtonAction second = r.run.ActionFor(RunButton::Next);
    r.run.vCarryOut(second);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    r.host.JoinAll();
    EXPECT_EQ(first.what, ButtonDo::Again);
    // An action equal to a default one means that the second click asks for nothing: no new run,
    // no hidden button and no image.
    EXPECT_EQ(second, ButtonAction{});
    EXPECT_EQ(r.log.with("send_http_a1").size(), 1u);
    EXPECT_EQ(r.log.with("showresult").size(), 1u);
}

// With "null" for both addresses there is no family left to test. The step still goes through the
// exchanges and the server lookup, and gives up where 100 would have been reported.
TEST(TestRunFlow, NoWanAddressEndsInExit7AfterProgress90) {
    RunRig r;
    StraightToTest(r);
    r.work.wan4 = "null";
    r.work.wan6 = "null";
    RunToEnd(r);
    EXPECT_EQ(ConfigProgress(r), (Ints{0, 10, 20, 30, 50, 70, 80, 90}));
    EXPECT_EQ(r.record->iAppErrCode, 7);
    const Strings c = Ordered(r.calls());
    // Exit 7 follows straight after the server lookup, so init_report_info and all later calls are
    // left out. State 12 is missing below for the same reason: it belongs to the passes.
    EXPECT_EQ(Strings(c.end() - 2, c.end()), (Strings{"get_ftpserver_ip", "exit 7"}));
    EXPECT_TRUE(Passes(r).empty());
    EXPECT_TRUE(r.log.with("send_http_c").empty());
    EXPECT_EQ(r.states(), (Ints{11, 5}));
}

// A refusal in the test-parameter exchange ends the step before progress 70. Neither the pair of
// exchanges after it nor the server lookup may take place.
TEST(TestRunFlow, RefusedPermissionEndsInExit10AfterProgress50) {
    RunRig r;
    StraightToTest(r);
    r.work.a2 = ParaOutcome::PermissionRefused;
    RunToEnd(r);
    EXPECT_EQ(ConfigProgress(r), (Ints{0, 10, 20, 30, 50}));
    EXPECT_EQ(r.record->iAppErrCode, 10);
    const Strings c = Ordered(r.calls());
    EXPECT_EQ(Strings(c.end() - 2, c.end()), (Strings{"send_http_a2", "exit 10"}));
    EXPECT_TRUE(r.log.with("send_http_b").empty());
    EXPECT_FALSE(r.log.has("get_ftpserver_ip"));
    EXPECT_TRUE(Passes(r).empty());
}

// The addresses come before the letter. With "null" for IPv6 the letter T still gives the IPv4
// passes, and with "null" for IPv4 the letter F still gives the IPv6 passes. Only when both
// addresses are present does T select IPv6 and F select IPv4.
TEST(TestRunFlow, FamilyRuleChoosesThePasses) {
    struct Row {
        const char* wan4;
        const char* wan6;
        const char* letters;
        Strings passes;
        const char* shownUrl;
    };
    const Row rows[] = {
        {"203.0.113.7", "null", "T", {"v4 DL", "v4 UL"}, "v4"},
        {"null", "2001:db8:1::7", "F", {"v6 DL", "v6 UL"}, "v6"},
        {"203.0.113.7", "2001:db8:1::7", "", {"v4 DL", "v4 UL", "v6 DL", "v6 UL"}, "v4"},
        {"203.0.113.7", "2001:db8:1::7", "T", {"v6 DL", "v6 UL"}, "v6"},
        {"203.0.113.7", "2001:db8:1::7", "F", {"v4 DL", "v4 UL"}, "v4"},
        {"", "null", "", {"v4 DL", "v4 UL", "v6 DL", "v6 UL"}, "v4"},
    };
    // Each row gets its own rig, since the record, the log and the sequence number carry over from
    // run to run.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.wan4) + " | " + row.wan6 + " | " + row.letters);
        RunRig r;
        StraightToTest(r);
        r.work.wan4 = row.wan4;
        r.work.wan6 = row.wan6;
        r.work.a1Letters = row.letters;
        RunToEnd(r);
        EXPECT_EQ(Passes(r), row.passes);
        EXPECT_EQ(r.record->gReport.stResult.result_url,
                  wxString("http://portal.velmar.example/result/") + row.shownUrl);
        EXPECT_EQ(r.host.GetState(), STATE_SHOWRESULT);
        // The pair between the families only in a test of both.
        EXPECT_EQ(r.log.has("send_http_b1 seq=1"), row.passes.size() == 4);
        // Single-family tests leave the sequence number alone.
        EXPECT_EQ(r.record->Test_Seq, row.passes.size() == 4 ? 2 : 0);
    }
}

// Which download codes suppress the upload depends on the family: for IPv4 only code 2 of those
// tried, for IPv6 both 1 and 2. Code 4 lets the upload go ahead in both. In a test of both
// families, an IPv4 download that stops its own upload does not stop the IPv6 passes.
TEST(TestRunFlow, NoUploadPassWithoutConnection) {
    struct Row {
        const char* letters;
        const char* key;
        uint8_t code;
        Strings passes;
    };
    const Row rows[] = {
        {"F", "v4 DL", 2, {"v4 DL"}},
        {"F", "v4 DL", 1, {"v4 DL", "v4 UL"}},
        {"F", "v4 DL", 4, {"v4 DL", "v4 UL"}},
        {"T", "v6 DL", 1, {"v6 DL"}},
        {"T", "v6 DL", 2, {"v6 DL"}},
        {"T", "v6 DL", 4, {"v6 DL", "v6 UL"}},
        {"D", "v4 DL", 2, {"v4 DL", "v6 DL", "v6 UL"}},
        {"D", "v6 DL", 1, {"v4 DL", "v4 UL", "v6 DL"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.letters) + " " + row.key + " " + std::to_string(row.code));
        RunRig r;
        StraightToTest(r);
        r.work.a1Letters = row.letters;
        // Only the named pass gets a plan; the others keep the results the rig gives by itself.
        r.work.passes[row.key] = PassPlan{row.code, 0, true};
        RunToEnd(r);
        EXPECT_EQ(Passes(r), row.passes);
    }
}

// A lone family that cannot connect still ends in a complete result: its report is sent with the
// code of the download, the result address is kept and the result screen appears.
TEST(TestRunFlow, SingleFamilyWithoutConnectionShowsZeroAndReportsItsCode) {
    for (const char* letters : {"F", "T"}) {
        SCOPED_TRACE(letters);
        RunRig r;
        StraightToTest(r);
        r.work.a1Letters = letters;
        const std::string fam = letters[0] == 'F' ? "v4" : "v6";
        r.work.passes[fam + " DL"] = PassPlan{2, 0, true};
        RunToEnd(r);
        // The sequence number is 0 because a test of one family does not advance it. Code 2 comes
        // from the download, as no upload ran that could have supplied another.
        EXPECT_TRUE(r.log.has("send_http_c " + fam + " seq=0 code=2 figures=0/0"));
        EXPECT_EQ(r.record->DL_FTP_speed, 0);
        EXPECT_EQ(r.record->UL_FTP_speed, 0);
        // The flags stay true although nothing was measured, so the screen gets a real zero and
        // not a figure marked as invalid.
        EXPECT_TRUE(r.record->bDLValid);
        EXPECT_TRUE(r.record->bULValid);
        EXPECT_EQ(r.record->gReport.stResult.result_url,
                  "http://portal.velmar.example/result/" + fam);
        EXPECT_TRUE(r.log.has("showresult"));
    }
}

// In these rows the outcome of IPv4 alone decides: if both its passes succeed it is shown,
// otherwise IPv6 is shown, even when IPv6 failed too. The IPv6 report is checked in each row to
// make sure that it carries its own figures whichever family is shown.
TEST(TestRunFlow, DisplayChoiceOfBothFamilies) {
    struct Row {
        std::map<std::string, PassPlan> passes;
        double dl;
        double ul;
        const char* shown;
        const char* v6Report;
    };
    const Row rows[] = {
        // IPv4 without connection, IPv6 succeeds: IPv6 shown.
        {{{"v4 DL", {2, 0, true}}}, 60, 30, "v6", "send_http_c v6 seq=2 code=0 figures=60/30"},
        // IPv4 succeeds, IPv6 without connection: IPv4 shown, and the IPv6
        // report carries no IPv4 figures.
        {{{"v6 DL", {2, 0, true}}}, 100, 50, "v4", "send_http_c v6 seq=2 code=2 figures=0/0"},
        // IPv4 too few seconds, IPv6 succeeds.
        {{{"v4 UL", {5, 40, false}}}, 60, 30, "v6", "send_http_c v6 seq=2 code=0 figures=60/30"},
        // Neither connects: IPv6 is shown with its zeros.
        {{{"v4 DL", {2, 0, true}}, {"v6 DL", {1, 0, true}}},
         0,
         0,
         "v6",
         "send_http_c v6 seq=2 code=1 figures=0/0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.v6Report);
        RunRig r;
        StraightToTest(r);
        // Replaces the whole map, yet passes that are not listed still succeed. That is why the
        // first row, which names only the IPv4 download, ends with 60/30 from IPv6.
        r.work.passes = row.passes;
        RunToEnd(r);
        EXPECT_EQ(r.record->DL_FTP_speed, row.dl);
        EXPECT_EQ(r.record->UL_FTP_speed, row.ul);
        EXPECT_EQ(r.record->gReport.stResult.result_url,
                  wxString("http://portal.velmar.example/result/") + row.shown);
        EXPECT_TRUE(r.log.has(row.v6Report));
    }
    // A family whose upload failed its seconds shows its dashes flag.
    RunRig r;
    StraightToTest(r);
    r.work.a1Letters = "F";
    r.work.passes["v4 UL"] = PassPlan{8, 40, false};
    RunToEnd(r);
    EXPECT_TRUE(r.record->bDLValid);
    EXPECT_FALSE(r.record->bULValid);
    // The figure is kept although its flag is false: the plan with 40 leaves 20 in the record.
    // Code that shows the figure has to look at the flag and not test for zero.
    EXPECT_EQ(r.record->UL_FTP_speed, 20);
}

// When the report does not get through, the measured figures must still be shown, while everything
// the portal would have supplied stays at its reset value. The three letters cover each family
// alone and both together.
TEST(TestRunFlow, FailedReportsShowTheFamilysRecordAtItsResetValues) {
    for (const char* letters : {"F", "T", "D"}) {
        SCOPED_TRACE(letters);
        RunRig r;
        StraightToTest(r);
        r.work.a1Letters = letters;
        r.work.failReports = true;
        r.work.failAt.service = nettest::closed_port();
        // A cookie with a unique code, so the report is posted and fails
        // at the portal's end.
        r.work.during = [&r](const std::string& call) {
            // The cookie is set in the middle of the run because vResetRun empties it; one set
            // beforehand would not last. The server lookup comes after the reset and before the
            // first report.
            if (call == "get_ftpserver_ip") {
                r.record->SetCookie("ASP.NET_SessionId=k3j5h7g9f2d4s6a8");
            }
        };
        vtest::TraceCapture trace;
        RunToEnd(r);
        // wxLog holds messages from other threads back until the main thread flushes them. Without
        // this the traces of the step threads could be missing from the capture.
        wxLog::FlushActive();
        // These two checks prove that the failure is the intended one: the report was put together
        // and was not skipped for want of a session cookie.
        EXPECT_TRUE(trace.contains("[send_http_c]combine IfIndex info"));
        EXPECT_FALSE(trace.contains("[send_http_c]no session cookie, report not sent"));
        ASSERT_EQ(r.states().back(), STATE_SHOWRESULT);
        const ReportInfo& rep = r.record->gReport;
        EXPECT_FALSE(rep.bReportOK);
        // The local serial and time never reached the portal: not shown.
        EXPECT_TRUE(rep.stResult.flags.empty());
        EXPECT_TRUE(rep.stResult.itime.empty());
        EXPECT_EQ(rep.stResult.Result_Hide, 4);
        EXPECT_FALSE(result_background_with_captions(rep.stResult.flags));
        // The text starts with two empty fields, and the figures follow from the local record.
        // Letter T gives the IPv6 figures 60 and 30; F and D both give 100 and 50, since IPv4
        // succeeded.
        EXPECT_EQ(szQrText(*r.record),
                  ";;" + wxString(letters[0] == 'T' ? "60.00;30.00" : "100.00;50.00"));
    }
}

// Automatic mode needs no click and no version check. It sends no reports and shows no
// configuration progress, but in a test of both families it keeps the pair of exchanges between
// them.
TEST(TestRunFlow, AutomaticModeTouchesNothingOfThePortalButThePair) {
    RunRig r;
    r.record->AutoTest = true;
    r.record->Ipv6_Enable = "";
    r.record->gFtpPara.url = "ftp.file.example";
    r.record->gFtpPara.Test_upbound = 0;
    RunToEnd(r);
    EXPECT_EQ(r.states(), (Ints{11, 5, 12, 5, 12, 6}));
    EXPECT_TRUE(ConfigProgress(r).empty());
    // The calls are compared without Ordered: vGetSystemInfo is not made in this mode, so no entry
    // has a free place in the list.
    EXPECT_EQ(
        r.calls(),
        (Strings{"vShowConnecting", "vClearCpuSamples", "vGetIpHlpInfo", "GetSystemInfoByCmd",
                 "init_report_info", "start_compute_cpu_loading", "get_cpu_sample start",
                 "ftp_test v4 DL seq=1 url=ftp.file.example if=4 shown=100/0",
                 "ftp_test v4 UL seq=1 url=ftp.file.example if=4 shown=100/50", "vUpdateStatus",
                 "start_compute_cpu_loading", "get_cpu_sample start", "send_http_b1 seq=1",
                 "send_http_b2 seq=1", "ftp_test v6 DL seq=2 url=ftp.file.example if=6 shown=60/0",
                 "ftp_test v6 UL seq=2 url=ftp.file.example if=6 shown=60/30", "vUpdateStatus",
                 "showresult"}));
    // An upper bound of 0 counts as not given and is replaced by the default; the second rig below
    // shows that 300000 is left as it is.
    EXPECT_EQ(r.record->gFtpPara.Test_upbound, kAutoTestUpbound);
    EXPECT_TRUE(r.record->gReport.stResult.result_url.empty());
    EXPECT_EQ(r.record->DL_FTP_speed, 100);

    // A ceiling from the file stays; a single family sends no pair.
    RunRig s;
    s.record->AutoTest = true;
    s.record->Ipv6_Enable = "F";
    s.record->gFtpPara.Test_upbound = 300000;
    RunToEnd(s);
    EXPECT_EQ(s.record->gFtpPara.Test_upbound, 300000);
    EXPECT_EQ(Passes(s), (Strings{"v4 DL", "v4 UL"}));
    EXPECT_TRUE(s.log.with("send_http_b").empty());
    EXPECT_EQ(s.states(), (Ints{11, 5, 12, 6}));
}

// The window is closed during one call after another, from the first network check to the last
// report. The call in progress may finish, but it must be the last one in the log.
TEST(TestRunFlow, ClosingIsHonouredAtTheNextStep) {
    const char* const triggers[] = {"run_icmp",           "send_http_a1",       "vReportUserWanIP",
                                    "send_http_a2",       "send_http_b1 seq=0", "get_ftpserver_ip",
                                    "ftp_test v4 DL",     "ftp_test v4 UL",     "send_http_c v4",
                                    "send_http_b2 seq=1", "ftp_test v6 DL",     "send_http_c v6"};
    for (const char* trigger : triggers) {
        SCOPED_TRACE(trigger);
        RunRig r;
        StraightToTest(r);
        std::atomic<bool> fired{false};
        r.work.during = [&](const std::string& call) {
            // The hook can run on several threads, so the flag is atomic and exchange lets only
            // one match close the window. The prefix is tested first; otherwise the first call of
            // any kind would use up the flag.
            if (call.rfind(trigger, 0) == 0 && !fired.exchange(true)) {
                r.host.SetClosing();
            }
        };
        RunToEnd(r);
        ASSERT_TRUE(fired);
        // Ordered matters here: vGetSystemInfo may be logged after the trigger by its own thread,
        // and a closing host logs refusals. Neither is a step that went on.
        const Strings c = Ordered(r.calls());
        const auto at = std::find_if(
            c.begin(), c.end(), [&](const std::string& s) { return s.rfind(trigger, 0) == 0; });
        ASSERT_NE(at, c.end());
        // The message is built only if the comparison fails, so the entry after the match is read
        // only when there is one.
        EXPECT_EQ(at + 1, c.end()) << "after it: " << *(at + 1);
        EXPECT_FALSE(r.log.has("showresult"));
    }
}

// Closing while the announcement waits: the click on Next still asks for the configuration step,
// but the host refuses to start it and the refusal is traced.
TEST(TestRunFlow, AClosingWindowStartsNoStep) {
    RunRig r;
    RunToEnd(r);
    ASSERT_EQ(r.host.GetState(), STATE_ANNOUNCE);
    r.host.SetClosing();
    r.Press(RunButton::Next);
    EXPECT_TRUE(r.log.has("refused step_a2"));
    EXPECT_TRUE(r.log.has("trace [step_a2]not started, the window is closing"));
    EXPECT_FALSE(r.log.has("GetSystemInfoByCmd"));
}

// A host that does not show the analysis screen may delay the IPv6 passes but not prevent them.
// When this wait runs out the test goes on, unlike the waits for facts, which end the step.
TEST(TestRunFlow, AnalysisScreenWaitIsBounded) {
    RunRig r;
    StraightToTest(r);
    RunLimits l;
    l.analysis = std::chrono::milliseconds(200);
    r.run.SetLimits(l);
    r.host.bAnalysisShows = false;
    const auto t0 = std::chrono::steady_clock::now();
    RunToEnd(r);
    // The lower bound proves that the step really waited; without it, a step that skipped the wait
    // would pass as well.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_TRUE(
        r.log.has("trace [ftp_B_D]analysis screen not shown in time, the IPv6 passes go on"));
    EXPECT_EQ(Passes(r), (Strings{"v4 DL", "v4 UL", "v6 DL", "v6 UL"}));
}

TEST(TestRunFlow, AnalysisScreenWaitGivesUpWhenClosing) {
    RunRig r;
    StraightToTest(r);
    RunLimits l;
    // The limit is far above the 5 seconds allowed below, so only the closing window can end the
    // wait in time.
    l.analysis = std::chrono::milliseconds(20000);
    r.run.SetLimits(l);
    r.host.bAnalysisShows = false;
    std::thread closer;
    r.log.setHook([&](const std::string& line) {
        if (line == "wait state 12") {
            // A thread of its own closes the window 100 ms later, so that the wait is already
            // under way when it happens. Closing inside the hook would test only a wait that
            // begins with the window closed.
            closer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                r.host.SetClosing();
            });
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    RunToEnd(r);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(Passes(r), (Strings{"v4 DL", "v4 UL"}));
    EXPECT_FALSE(r.log.has("showresult"));
}

// The same missing facts are tried with two endings: a limit of 200 ms that runs out, and a
// closing window under a limit of 20 seconds. Neither lets a pass start, but only the first leaves
// the timeout trace.
TEST(TestRunFlow, FactsWaitIsBoundedAndEndsTheStep) {
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing);
        RunRig r;
        StraightToTest(r);
        RunLimits l;
        l.facts = std::chrono::milliseconds(closing ? 20000 : 200);
        r.run.SetLimits(l);
        r.host.bFactsArrive = false;
        std::thread closer;
        if (closing) {
            r.log.setHook([&](const std::string& line) {
                // The wait for the interface facts begins after the last progress value, so this
                // line is the moment to arrange the closing. It also explains why the progress
                // below is complete although no pass runs.
                if (line == "progress CONFIG 100") {
                    closer = std::thread([&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        r.host.SetClosing();
                    });
                }
            });
        }
        const auto t0 = std::chrono::steady_clock::now();
        RunToEnd(r);
        // The thread exists only in the closing case; joining one that was never started would
        // throw.
        if (closer.joinable()) {
            closer.join();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(ConfigProgress(r), kConfigProgress);
        EXPECT_TRUE(Passes(r).empty());
        EXPECT_EQ(r.log.has("trace [step_a2]interface facts not collected in time, the step ends"),
                  !closing);
    }
}

TEST(TestRunFlow, PassesWaitForTheMemoryAndDiskFacts) {
    RunRig r;
    StraightToTest(r);
    std::atomic<bool> systemDone{false};
    std::atomic<bool> passBeforeFacts{false};
    r.work.during = [&](const std::string& call) {
        if (call == "vGetSystemInfo") {
            // The delay makes a missing wait visible. With a quick call the facts could be in
            // before the first pass by mere luck.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            systemDone = true;
        } else if (call.rfind("ftp_test ", 0) == 0 && !systemDone) {
            passBeforeFacts = true;
        }
    };
    RunToEnd(r);
    EXPECT_TRUE(systemDone);
    EXPECT_FALSE(passBeforeFacts);
    EXPECT_EQ(Passes(r).size(), 4u);
}

// A side call that blocks until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The flag is checked under the lock before sleeping, so a release that comes first is not
    // lost.
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Each of the three side calls is made to hang in turn, once until its limit runs out and once
// until the window closes. The step must end without it, and must not resume when the call returns
// at last. Rows for closing have no timeout trace, as that ending is not a timeout.
TEST(TestRunFlow, SideThreadWaitsAreBoundedAndGiveUpWhenClosing) {
    struct Row {
        const char* call;
        bool closing;
        const char* timeoutTrace;
        const char* notAfter;
    };
    const Row rows[] = {
        {"vReportUserWanIP", false, "trace [step_a2]WAN lookup did not end in time, the step ends",
         "progress CONFIG 50"},
        {"vReportUserWanIP", true, nullptr, "progress CONFIG 50"},
        {"send_http_a2", false,
         "trace [step_a2]test-parameter exchange did not end in time, the step ends",
         "progress CONFIG 70"},
        {"send_http_a2", true, nullptr, "progress CONFIG 70"},
        {"vGetSystemInfo", false,
         "trace [step_a2]memory and disk facts not collected in time, the step ends",
         "init_report_info"},
        {"vGetSystemInfo", true, nullptr, "init_report_info"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + (row.closing ? " closing" : " bound"));
        RunRig r;
        StraightToTest(r);
        RunLimits l;
        // Both limits are set because the rows hold up different side calls. With 20 seconds in
        // the closing rows, only the closing can end the wait within the 5 seconds checked below.
        l.side = l.facts = std::chrono::milliseconds(row.closing ? 20000 : 200);
        r.run.SetLimits(l);
        Gate gate;
        std::thread closer;
        r.work.during = [&](const std::string& call) {
            if (call == row.call) {
                if (row.closing) {
                    // This thread has to be started before the gate is entered, as the side thread
                    // stays blocked there until the test releases it.
                    closer = std::thread([&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        r.host.SetClosing();
                    });
                }
                gate.wait();
            }
        };
        const auto t0 = std::chrono::steady_clock::now();
        // RunToEnd cannot be used here: JoinAll would wait for the side thread, which is held
        // until the gate opens further down.
        r.run.TestInit();
        // The step ends while the side call still hangs.
        for (int i = 0; i < 500 && !r.log.has("trace [send_http_a1]end"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string stepEnd = row.timeoutTrace ? row.timeoutTrace : "";
        // Waits up to 500 times 10 ms for the sign that the wait is over: the timeout trace, or
        // the closed window in rows without one.
        for (int i = 0; i < 500; ++i) {
            if (row.timeoutTrace ? r.log.has(stepEnd) : r.host.bClosing()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The trace comes shortly before the step's thread is gone, so the count of live threads
        // is given up to 3 seconds to fall to one.
        for (int i = 0; i < 300 && r.host.live > 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        if (row.timeoutTrace) {
            EXPECT_TRUE(r.log.has(stepEnd));
        }
        EXPECT_FALSE(r.log.has(row.notAfter));
        // Only the hanging side thread is left: the step itself has ended.
        EXPECT_EQ(r.host.live.load(), 1);
        // The gate has to open before JoinAll, which would otherwise wait forever for the side
        // thread.
        gate.release();
        r.host.JoinAll();
        if (closer.joinable()) {
            closer.join();
        }
        // Checked a second time because the side call has returned by now: its late result must
        // not set the ended step going again.
        EXPECT_FALSE(r.log.has(row.notAfter));
        EXPECT_TRUE(Passes(r).empty());
    }
}

// Automatic mode has its own wait for the interface facts, with its own trace, and ends there just
// as the configuration step does.
TEST(TestRunFlow, AutomaticModeWaitsForTheFactsToo) {
    RunRig r;
    r.record->AutoTest = true;
    RunLimits l;
    l.facts = std::chrono::milliseconds(200);
    r.run.SetLimits(l);
    r.host.bFactsArrive = false;
    RunToEnd(r);
    EXPECT_TRUE(r.log.has("trace [autotest]interface facts not collected in time, the step ends"));
    EXPECT_TRUE(Passes(r).empty());
}

// Each outcome of the version check leads to its own screen. The second value of an outcome says
// whether the portal replied, independently of the screen: the announcement row comes without a
// reply and so without the network name lookup.
TEST(TestRunFlow, VersionBranch) {
    struct Row {
        VersionOutcome outcome;
        Ints states;
        const char* poster;
    };
    const Row rows[] = {
        {{VersionScreen::VerFail, true}, {11, 1}, "vStateVerFail"},
        {{VersionScreen::VerAlarm, true}, {11, 2}, "vStateVerAlarm"},
        {{VersionScreen::Announce, false}, {11, 4}, "vStateAnnounce"},
        {{VersionScreen::Test, true}, {11, 5, 12, 5, 12, 6}, "showresult"},
        {{VersionScreen::None, true}, {11}, nullptr},
        // A value no decision makes leads nowhere.
        {{static_cast<VersionScreen>(12), false}, {11}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.outcome.screen));
        RunRig r;
        StraightToTest(r);
        r.work.a1 = row.outcome;
        RunToEnd(r);
        EXPECT_EQ(r.states(), row.states);
        if (row.poster) {
            EXPECT_TRUE(r.log.has(row.poster));
        } else {
            // With no screen to follow, the run stays at state 11 and leaves a trace to say so.
            EXPECT_TRUE(r.log.has("trace [send_http_a1]no screen follows the version check"));
        }
        // The network name is looked up only after a usable reply.
        EXPECT_EQ(r.log.has("get_isp"), row.outcome.bPortalReplied);
        EXPECT_EQ(r.log.has("start step_a2"), row.outcome.screen == VersionScreen::Test);
    }
}

// The portal's address is opened only if it is usable in a browser. A script address and one with
// a space are refused with a trace, and the page built into the program opens instead, so the user
// still gets a download page.
TEST(TestRunFlow, DownloadPageAndItsFallBack) {
    const std::string builtIn = VELMAR_DOWNLOAD_PAGE;
    struct Row {
        VersionScreen screen;
        const char* update;
        std::string opened;
        bool refusedTrace;
    };
    const Row rows[] = {
        {VersionScreen::VerFail, "", builtIn, false},
        {VersionScreen::VerAlarm, "https://www.velmar.example/new",
         "https://www.velmar.example/new", false},
        {VersionScreen::VerFail, "javascript:alert(1)", builtIn, true},
        {VersionScreen::VerAlarm, "http://host/a b", builtIn, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.update);
        RunRig r;
        r.work.a1 = {row.screen, true};
        RunToEnd(r);
        // Set after the version check has ended and before the click, since the address is read
        // when Next is pressed.
        r.record->update_url = row.update;
        r.log.clear();
        const ButtonAction a = r.Press(RunButton::Next);
        EXPECT_EQ(a.image, ButtonImage::button_d_out);
        // The window closes after the page is opened, and no test step starts from these screens.
        EXPECT_EQ(r.calls(), (Strings{"browser " + row.opened, "close"}));
        EXPECT_EQ(
            r.log.has(
                "trace [vStateDownload]update address refused, the built-in download page opens"),
            row.refusedTrace);
    }
}

// Walks through the screens before the test and tries the buttons that must do nothing there, then
// does the same on the result screen. The state is checked through the action each press returns,
// so the order of the presses matters.
TEST(TestRunFlow, ScreensBeforeTheTestAndTheResultButtons) {
    RunRig r;
    r.record->iIfIndex_v4 = 4;
    r.record->iIfIndex_v6 = 6;
    r.work.a1 = {VersionScreen::VerAlarm, true};
    RunToEnd(r);
    // With an announcement text in the record, agreeing leads to the bulletin first, and a further
    // Next starts the test. The first-run test sets no text, and there Next goes straight to the
    // test.
    r.record->announcement = "bulletin";
    EXPECT_EQ(r.Press(RunButton::Previous).what, ButtonDo::Announce);
    EXPECT_EQ(r.Press(RunButton::Previous).what, ButtonDo::Nothing);
    EXPECT_EQ(r.Press(RunButton::Report).what, ButtonDo::Nothing);
    EXPECT_EQ(r.Press(RunButton::Copyright).what, ButtonDo::License);
    EXPECT_EQ(r.Press(RunButton::Copyright).what, ButtonDo::Nothing);
    EXPECT_EQ(r.Press(RunButton::Next).what, ButtonDo::Nothing);
    // Cancel on the licence screen goes back to the announcement and neither agrees nor closes the
    // window.
    EXPECT_EQ(r.Press(RunButton::Cancel).what, ButtonDo::Announce);
    EXPECT_FALSE(r.record->bAgreed);
    EXPECT_EQ(r.Press(RunButton::Next).what, ButtonDo::AgreeBulletin);
    EXPECT_TRUE(r.record->bAgreed);
    EXPECT_EQ(r.Press(RunButton::Next).what, ButtonDo::Test);
    // The path reads: version alarm 2, announcement 4, licence 10, back to 4, bulletin 8, then the
    // passes and the result. Presses that do nothing leave no state behind.
    EXPECT_EQ(r.states(), (Ints{11, 2, 4, 10, 4, 8, 5, 12, 5, 12, 6}));
    EXPECT_FALSE(r.log.has("close"));

    // The result screen: Report opens the result address once it is a
    // browser address, nothing otherwise.
    r.log.clear();
    EXPECT_EQ(r.Press(RunButton::Report).what, ButtonDo::OpenResult);
    EXPECT_EQ(r.calls(), (Strings{"browser http://portal.velmar.example/result/v4"}));
    // Stands for a reply with an address that is not meant for a browser. The button still asks to
    // open the result, but the address is refused when the action is carried out.
    r.record->gReport.stResult.result_url = "file:///etc/passwd";
    r.log.clear();
    r.Press(RunButton::Report);
    EXPECT_EQ(r.calls(), Strings{});
    EXPECT_TRUE(r.log.has("trace [OnImgReportClick]result address refused, nothing opened"));
    EXPECT_EQ(r.Press(RunButton::Previous).what, ButtonDo::Nothing);
    EXPECT_EQ(r.Press(RunButton::Copyright).what, ButtonDo::Nothing);
    const ButtonAction quit = r.Press(RunButton::Cancel);
    EXPECT_EQ(quit.image, ButtonImage::button_q_out);
    EXPECT_EQ(r.calls(), (Strings{"close"}));
    EXPECT_EQ(r.host.GetState(), STATE_SHOWRESULT);
}

TEST(TestRunFlow, RepeatWithoutActiveInterfaceIsExit8) {
    RunRig r;
    StraightToTest(r);
    RunToEnd(r);
    // Set only after a complete run, as the interfaces are counted on a repeat. With none active,
    // the repeat ends before state 11, so not even the connecting screen appears.
    r.work.nics = 0;
    r.log.clear();
    r.Press(RunButton::Next);
    EXPECT_EQ(r.calls(), (Strings{"iCountNicActive", "exit 8"}));
    EXPECT_EQ(r.record->iAppErrCode, 8);
    EXPECT_TRUE(r.states().empty());
}

// Three places catch on their own: the click handler on the main thread, the body of a step and
// the body of a side thread. An exception that left a thread's body would end the whole program.
TEST(TestRunFlow, ExceptionsAreCaughtWhereTheyStart) {
    // On the main thread, by vStateAgain.
    RunRig r;
    StraightToTest(r);
    RunToEnd(r);
    r.work.during = [](const std::string& call) {
        if (call == "iCountNicActive") {
            throw std::runtime_error("boom");
        }
    };
    r.log.clear();
    r.Press(RunButton::Next);
    EXPECT_TRUE(r.log.has("trace [vStateAgain]dropped an exception: boom"));
    EXPECT_FALSE(r.log.has("vShowConnecting"));

    // On a step thread, at the top of its body: nothing follows.
    RunRig s;
    StraightToTest(s);
    s.work.during = [](const std::string& call) {
        if (call == "send_http_b1 seq=0") {
            throw std::runtime_error("boom");
        }
    };
    RunToEnd(s);
    EXPECT_TRUE(s.log.has("trace [step_a2]ended by an exception: boom"));
    EXPECT_FALSE(s.log.has("send_http_b2 seq=0"));
    EXPECT_TRUE(Passes(s).empty());

    // A side thread's exception ends the configuration step after its wait.
    RunRig t;
    StraightToTest(t);
    t.work.during = [](const std::string& call) {
        if (call == "send_http_a2") {
            // An int is no std::exception, so this reaches the handler for unknown exceptions,
            // which has no message to trace.
            throw 7;
        }
    };
    RunToEnd(t);
    EXPECT_TRUE(t.log.has("trace [send_http_a2]ended by an unknown exception"));
    // Progress 70 is reported only once the wait for this exchange is over, as the side-thread
    // test shows. Its presence proves that the exception still released the waiting step and did
    // not leave it to run into its limit.
    EXPECT_TRUE(t.log.has("progress CONFIG 70"));
}

// Every value set here differs from its reset value, so a field that vResetRun forgets keeps the
// old one and fails. A new per-run field in the record belongs in both halves of this test.
TEST(TestRunFlow, PerRunResets) {
    RunRig r;
    gCommon& c = *r.record;
    c.SetCookie("ASP=1");
    c.Test_Seq = 2;
    c.iMemFree = 77;
    c.iResultHide = 0;
    c.bDLValid = c.bULValid = c.bDLValid_v4 = c.bULValid_v4 = c.bDLValid_v6 = c.bULValid_v6 = false;
    c.DL_FTP_speed = c.UL_FTP_speed = c.dDLSpeed_v4 = c.dULSpeed_v4 = c.dDLSpeed_v6 =
        c.dULSpeed_v6 = 9;
    c.ucFtpResult_v4 = c.ucFtpResult_v6 = 7;
    c.ucCpuCount = 8;
    c.Test_Allow = true;
    c.gICMPinfo.szICMP4Result = c.gICMPinfo.szICMP6Result = "1,2,3";
    c.gICMPinfo.bICMP4Finish = c.gICMPinfo.bICMP6Finish = true;
    c.szNicName_v4 = "en0";
    c.szNicName_v6 = "en1";
    r.run.vResetRun();
    EXPECT_TRUE(r.log.has("vClearCpuSamples"));
    EXPECT_TRUE(c.GetCookie().empty());
    EXPECT_EQ(c.Test_Seq, 0);
    EXPECT_EQ(c.iMemFree, 0);
    EXPECT_EQ(c.iResultHide, 4);
    // The validity flags reset to true, not false: a pass that fails its seconds clears its flag,
    // and one left over would mark the next run's figure as invalid.
    for (bool v :
         {c.bDLValid, c.bULValid, c.bDLValid_v4, c.bULValid_v4, c.bDLValid_v6, c.bULValid_v6}) {
        EXPECT_TRUE(v);
    }
    for (double v : {c.DL_FTP_speed, c.UL_FTP_speed, c.dDLSpeed_v4, c.dULSpeed_v4, c.dDLSpeed_v6,
                     c.dULSpeed_v6}) {
        EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(c.ucFtpResult_v4, 0);
    EXPECT_EQ(c.ucFtpResult_v6, 0);
    EXPECT_EQ(c.ucCpuCount, 1);
    EXPECT_FALSE(c.Test_Allow);
    const IcmpInfo& p = c.gICMPinfo;
    EXPECT_EQ(p.lICMP4MaxRTT, -1);
    // The reset maximum lies below the reset minimum, a pair that no real measurement can give.
    EXPECT_EQ(p.lICMP4MinRTT, 1000000);
    EXPECT_EQ(p.fICMP4AvgRTT, -1.0f);
    EXPECT_EQ(p.szICMP4Result, "0,0,0");
    EXPECT_FALSE(p.bICMP4Finish);
    EXPECT_EQ(p.lICMP6MaxRTT, -1);
    EXPECT_EQ(p.lICMP6MinRTT, 1000000);
    EXPECT_EQ(p.fICMP6AvgRTT, -1.0f);
    EXPECT_EQ(p.szICMP6Result, "0,0,0");
    EXPECT_FALSE(p.bICMP6Finish);
    EXPECT_TRUE(c.szNicName_v4.empty());
    EXPECT_TRUE(c.szNicName_v6.empty());
}

// The old text is replaced by seven times -1 in a run with the agreement given. The second rig,
// without the agreement and not on its first run, must leave the text untouched.
TEST(TestRunFlow, TcpParameterFiguresStayUnknown) {
    RunRig r;
    r.record->bAgreed = true;
    r.record->szNetshState = "x";
    RunToEnd(r);
    EXPECT_EQ(r.record->szNetshState, "-1,-1,-1,-1,-1,-1,-1");
    RunRig s;
    s.record->bAgreed = false;
    s.record->bFirstRun = false;
    s.record->szNetshState = "x";
    RunToEnd(s);
    EXPECT_EQ(s.record->szNetshState, "x");
}

} // namespace

/*
 * Takes a test from its reset to the result screen on step threads that look at the closing flag
 * between their steps. TestInit resets the record and starts autotest or the version check;
 * vStateTest and step_a2 then gather addresses and parameters, and vRunDriver picks the passes by
 * the letters in Ipv6_Enable. The passes of both families work in the same shared fields, so
 * results are saved per family and vShowFamily copies the chosen ones back for display. The free
 * functions decide without touching the record.
 */
#include "flow/run_sequence.h"

#include "measure/figure_resets.h"
#include "flow/portal.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "velmar_settings.h"

namespace WEXA {

// ---- Decisions ----

FamilyChoice family_rule(const wxString& wan_ipv4, const wxString& wan_ipv6,
                         const wxString& letters) {
    FamilyChoice c;
    if (wan_ipv4 == "null" && wan_ipv6 == "null") {
        c.bNoWan = true;
        c.letters = letters;
    } else if (wan_ipv6 == "null" && !wan_ipv4.Contains("null") && !wan_ipv4.empty()) {
        c.letters = "F";
    } else if (!wan_ipv6.Contains("null") && !wan_ipv6.empty() && wan_ipv4 == "null") {
        c.letters = "T";
    } else {
        c.letters = letters.empty() ? wxString("D") : letters;
    }
    return c;
}

PassDriver pass_driver(const wxString& letters) {
    // T is looked for first, so letters holding both, such as "FT", give IPv6 only.
    if (letters.Contains("T")) {
        return PassDriver::IPv6Only;
    }
    if (letters.Contains("F")) {
        return PassDriver::IPv4Only;
    }
    // The default "D" of family_rule ends here, as do empty letters.
    return PassDriver::Both;
}

bool bShowIPv6(uint8_t result_v4, uint8_t result_v6) {
    // Codes 3 for IPv4 and 0 for IPv6 give true. IPv4 code 1 gives false whatever IPv6 returned,
    // because it lies outside 2 to 5.
    const bool v4Failed = result_v4 >= 2 && result_v4 <= 5;
    const bool v6Ran = result_v6 == 0 || result_v6 == 1 || result_v6 == 6;
    return v4Failed && v6Ran;
}

bool bSkipUpload(bool bIPv6, uint8_t dl_code) {
    // Code 1 is treated differently by family: IPv4 still goes on to its upload, IPv6 does not.
    return dl_code == 2 || (bIPv6 && dl_code == 1);
}

ButtonAction button_action(int32_t state, RunButton button, bool bHasBulletin) {
    // A pair of button and state without an entry breaks out of both switches and reaches the
    // empty action at the end, so the click does nothing.
    switch (button) {
    case RunButton::Previous:
        if (state == STATE_VERALARM) {
            return {ButtonDo::Announce, ButtonImage::button_n_out, false};
        }
        break;
    case RunButton::Next:
        switch (state) {
        case STATE_VERFAIL:
        case STATE_VERALARM:
            return {ButtonDo::Download, ButtonImage::button_d_out, false};
        case STATE_ANNOUNCE:
            return {bHasBulletin ? ButtonDo::AgreeBulletin : ButtonDo::AgreeTest,
                    ButtonImage::button_y_out, false};
        case STATE_SHOWRESULT:
            return {ButtonDo::Again, ButtonImage::None, true};
        case STATE_BULLETIN:
            return {ButtonDo::Test, ButtonImage::button_n_out, false};
        default:
            break;
        }
        break;
    case RunButton::Cancel:
        switch (state) {
        case STATE_VERFAIL:
        case STATE_VERALARM:
        case STATE_ANNOUNCE:
        case STATE_BULLETIN:
            return {ButtonDo::Close, ButtonImage::button_c_out, false};
        case STATE_TEST:
        case STATE_SHOWRESULT:
            return {ButtonDo::Close, ButtonImage::button_q_out, false};
        case STATE_LICENSE_SPARE:
        case STATE_LICENSE:
            return {ButtonDo::Announce, ButtonImage::button_p_out, false};
        default:
            // Cancel has an action in every state: one not listed above still closes the window,
            // just without an image change.
            return {ButtonDo::Close, ButtonImage::None, false};
        }
    case RunButton::Report:
        if (state == STATE_SHOWRESULT) {
            return {ButtonDo::OpenResult, ButtonImage::None, false};
        }
        break;
    case RunButton::Copyright:
        if (state == STATE_ANNOUNCE) {
            return {ButtonDo::License, ButtonImage::None, false};
        }
        break;
    }
    return {};
}

// ---- The sequence ----

// The fields of one address family in the settings record.
struct TestRun::Family {
    const char* text; // "v4" / "v6", the selector of the passes and the report
    bool bIPv6;
    // From here on the members refer to the record itself. Writing through a Family changes the
    // record even when the Family is const, and the record must outlive it.
    uint8_t& result;
    double& dlSpeed;
    double& ulSpeed;
    bool& dlValid;
    bool& ulValid;
    wxString& server;
    int32_t& ifIndex;
    ReportResult& report;
    bool& reportOk;
};

// The end of a side thread, for the step that waits for it.
struct TestRun::SideDone {
    // Guards bDone, which the side thread sets and the waiting step reads.
    std::mutex mtx;
    std::condition_variable cv;
    bool bDone = false;
};

namespace {

constexpr const char* kNetshUnknown = "-1,-1,-1,-1,-1,-1,-1";
// How often a wait looks at the closing flag.
constexpr std::chrono::milliseconds kClosingSlice{50};

} // namespace

TestRun::TestRun(RunHost& runHost, RunWork& runWork, gCommon& record)
    : host(runHost), work(runWork), com(record) {}

void TestRun::SetTrace(Trace t) {
    fnTrace = std::move(t);
}

void TestRun::SetLimits(const RunLimits& l) {
    limits = l;
}

void TestRun::trace(const wxString& text) const {
    if (fnTrace) {
        fnTrace(text);
    } else {
        com.vSavelog(text);
    }
}

bool TestRun::bClosing() const {
    return host.bClosing();
}

bool TestRun::bStart(const char* name, std::function<void()> body) {
    // The thread keeps the bare pointer name, so callers must pass text that outlives it, such as
    // a literal. The handlers are needed because an exception that leaves a thread's top function
    // ends the whole program.
    const bool started = host.StartStep(name, [this, name, body = std::move(body)]() {
        try {
            body();
        } catch (const std::exception& e) {
            trace(wxString("[") + name + "]ended by an exception: " + wxString(e.what()));
        } catch (...) {
            trace(wxString("[") + name + "]ended by an unknown exception");
        }
    });
    if (!started) {
        trace(wxString("[") + name + "]not started, the window is closing");
    }
    return started;
}

std::shared_ptr<TestRun::SideDone> TestRun::StartSide(const char* name,
                                                      std::function<void()> body) {
    // Shared by the thread and the waiter: a wait may give up at its limit while the thread still
    // runs and must later mark its end in a living object.
    auto side = std::make_shared<SideDone>();
    const bool started = bStart(name, [side, body = std::move(body)]() {
        // Marks the end on every way out, an exception included.
        struct Mark {
            SideDone& s;
            ~Mark() {
                std::lock_guard<std::mutex> lock(s.mtx);
                s.bDone = true;
                s.cv.notify_all();
            }
        } mark{*side};
        body();
    });
    // Null means that no thread runs; bWaitSide answers false for it at once.
    return started ? side : nullptr;
}

bool TestRun::bWaitSide(const std::shared_ptr<SideDone>& side,
                        std::chrono::milliseconds limit) const {
    if (!side) {
        return false;
    }
    // One deadline for the whole wait, so waking early or often does not lengthen it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(side->mtx);
    // The end of the thread is tested before the closing flag. A finished thread therefore gives
    // true even while the window closes, and callers have to test bClosing() for themselves.
    while (!side->bDone) {
        const auto now = std::chrono::steady_clock::now();
        if (bClosing() || now >= deadline) {
            return false;
        }
        // Closing the window does not signal this condition variable, so the wait is cut into
        // slices. With 200 ms left it sleeps at most 50 ms, with 20 ms left only those 20.
        side->cv.wait_until(lock, std::min(now + kClosingSlice, deadline));
    }
    return true;
}

void TestRun::TestInit() {
    host.EnterState(STATE_TESTINIT);
    host.vShowConnecting();
    // The reset has to be complete before vStartRun, whose threads read and write the same record.
    vResetRun();
    vStartRun();
}

void TestRun::vResetRun() {
    work.vClearCpuSamples();
    com.SetCookie("");
    com.Test_Seq = 0;
    com.iMemFree = 0;
    com.iResultHide = 4;
    reset_run_figures(com);
    com.ucCpuCount = 1;
    com.Test_Allow = false;
    IcmpInfo& p = com.gICMPinfo;
    p.lICMP4MaxRTT = -1;
    p.lICMP4MinRTT = 1000000;
    p.fICMP4AvgRTT = -1.0f;
    p.szICMP4Result = "0,0,0";
    p.bICMP4Finish = false;
    p.lICMP6MaxRTT = -1;
    p.lICMP6MinRTT = 1000000;
    p.fICMP6AvgRTT = -1.0f;
    p.szICMP6Result = "0,0,0";
    p.bICMP6Finish = false;
    com.szNicName_v4.clear();
    com.szNicName_v6.clear();
}

void TestRun::vStartRun() {
    if (bClosing()) {
        return;
    }
    // The automatic mode goes round the version check and step_a2. No WAN lookup changes the
    // letters then, and vRunDriver uses Ipv6_Enable as it stands.
    if (com.AutoTest) {
        bStart("autotest", [this]() { autotest(); });
        return;
    }
    // The TCP-parameter query is never asked for, so its figures stay unknown.
    if (com.bAgreed) {
        com.szNetshState = kNetshUnknown;
    }
    work.run_icmp();
    if (bClosing()) {
        return;
    }
    bStart("ver_check_state", [this]() { ver_check_state(); });
}

// Only launches the next thread and ends; the check itself runs in vVersionCheck, which step_a1
// starts in the same way.
void TestRun::ver_check_state() {
    bStart("send_http_a1", [this]() { vVersionCheck(); });
}

void TestRun::step_a1() {
    bStart("send_http_a1", [this]() { vVersionCheck(); });
}

void TestRun::vVersionCheck() {
    const VersionOutcome outcome = work.send_http_a1();
    // The exchange may have taken long, and a window that began closing meanwhile must not get a
    // new screen.
    if (bClosing()) {
        return;
    }
    switch (outcome.screen) {
    case VersionScreen::VerFail:
        host.vStateVerFail();
        break;
    case VersionScreen::VerAlarm:
        host.vStateVerAlarm();
        break;
    case VersionScreen::Announce:
        host.vStateAnnounce();
        break;
    case VersionScreen::Test:
        // Returns as soon as step_a2 has been started, so get_isp below can run alongside the
        // configuration step.
        vStateTest();
        break;
    default:
        trace("[send_http_a1]no screen follows the version check");
        break;
    }
    // Comes after the screen is chosen, so the lookup does not hold the screen back, and is left
    // out when the portal gave no reply.
    if (outcome.bPortalReplied && !bClosing()) {
        work.get_isp();
    }
    trace("[send_http_a1]end");
}

void TestRun::vStateTest() {
    trace("vStateTest");
    if (host.EnterState(STATE_TEST) != STATE_TEST) {
        host.DisableAllImgByEvent();
    }
    trace("step_a2");
    trace("[step_a2]UpdateProgress[CONFIG,0]");
    host.UpdateProgress(CONFIG, 0);
    // vStateAgain clears bFirstRun and sets bAgreed, so a repeated run gets this value in
    // vStartRun instead.
    if (com.bFirstRun) {
        com.szNetshState = kNetshUnknown;
    }
    // The caller may be the main thread, which the long waits of step_a2 would block.
    bStart("step_a2", [this]() { step_a2(); });
}

void TestRun::step_a2() {
    trace("step_a2");
    // Asked for early and awaited only in bCollectFacts near the end, so the collecting overlaps
    // with the network work. The vGetSystemInfo thread below is handled in the same way.
    host.GetSystemInfoByCmd();
    host.UpdateProgress(CONFIG, 10);
    trace("[step_a2]UpdateProgress[CONFIG,20]");
    host.UpdateProgress(CONFIG, 20);
    const auto system = StartSide("vGetSystemInfo", [this]() { work.vGetSystemInfo(); });
    host.UpdateProgress(CONFIG, 30);
    // Set before the lookup thread starts: a family it does not find then still reads "null" for
    // family_rule, and no address of an earlier run remains.
    com.wan_ipv4 = "null";
    com.wan_ipv6 = "null";
    if (bClosing()) {
        return;
    }

    const auto wan = StartSide("vReportUserWanIP", [this]() { work.vReportUserWanIP(); });
    // False also when the thread was never started. Giving up does not stop a running lookup; only
    // this step ends, without an error exit.
    if (!bWaitSide(wan, limits.side)) {
        if (!bClosing()) {
            trace("[step_a2]WAN lookup did not end in time, the step ends");
        }
        return;
    }
    host.UpdateProgress(CONFIG, 50);

    // The flag outlives this step when the exchange overruns its bound.
    auto refused = std::make_shared<std::atomic<bool>>(false);
    const auto para = StartSide("send_http_a2", [this, refused]() {
        // Only a refusal stops the run. After any other outcome, or an exception in the exchange,
        // the flag stays false and the step goes on.
        if (work.send_http_a2() == ParaOutcome::PermissionRefused) {
            refused->store(true);
        }
    });
    if (!bWaitSide(para, limits.side)) {
        if (!bClosing()) {
            trace("[step_a2]test-parameter exchange did not end in time, the step ends");
        }
        return;
    }
    if (refused->load()) {
        // The code is stored in the record as well as passed to the host; the other error exits
        // keep to the same pair.
        com.iAppErrCode = 10;
        host.show_error_and_exit(10);
        return;
    }
    if (bClosing()) {
        return;
    }

    host.UpdateProgress(CONFIG, 70);
    work.send_http_b1();
    if (bClosing()) {
        return;
    }
    host.UpdateProgress(CONFIG, 80);
    work.send_http_b2();
    if (bClosing()) {
        return;
    }
    host.UpdateProgress(CONFIG, 90);
    work.get_ftpserver_ip();
    if (bClosing()) {
        return;
    }

    const FamilyChoice choice = family_rule(com.wan_ipv4, com.wan_ipv6, com.Ipv6_Enable);
    if (choice.bNoWan) {
        com.iAppErrCode = 7;
        host.show_error_and_exit(7);
        return;
    }
    // Stored because vRunDriver reads the letters from the record. With "D" before and only an
    // IPv4 address found, "F" is written here and ftp_F runs.
    com.Ipv6_Enable = choice.letters;
    host.UpdateProgress(CONFIG, 100);

    if (!bCollectFacts("step_a2", system)) {
        return;
    }
    vRunDriver();
}

bool TestRun::bCollectFacts(const char* step, const std::shared_ptr<SideDone>& system) {
    if (!host.bWaitSystemInfoByCmd(limits.facts)) {
        if (!bClosing()) {
            trace(wxString("[") + step + "]interface facts not collected in time, the step ends");
        }
        return false;
    }
    // A null handle is skipped: autotest passes none, and step_a2 has one only if its thread was
    // refused by a closing window, which the last test here catches.
    if (system && !bWaitSide(system, limits.facts)) {
        if (!bClosing()) {
            trace(wxString("[") + step +
                  "]memory and disk facts not collected in time, the step ends");
        }
        return false;
    }
    return !bClosing();
}

void TestRun::autotest() {
    // Runs before the first closing check and the request for the interface facts; the automatic
    // mode takes no other configuration steps.
    work.vGetIpHlpInfo();
    if (bClosing()) {
        return;
    }
    // The tick checks every second against the interface and the ceiling,
    // so the mode needs both before its passes.
    host.GetSystemInfoByCmd();
    if (!bCollectFacts("autotest", nullptr)) {
        return;
    }
    // Written as a negated comparison so that a NaN gets the default too, which a test for <= 0
    // would let through.
    if (!(com.gFtpPara.Test_upbound > 0)) {
        com.gFtpPara.Test_upbound = kAutoTestUpbound;
        trace("[autotest]no Test_upbound in the parameter file, 1000000 is used");
    }
    vRunDriver();
}

void TestRun::vRunDriver() {
    switch (pass_driver(com.Ipv6_Enable)) {
    case PassDriver::IPv6Only:
        ftp_T();
        break;
    case PassDriver::IPv4Only:
        ftp_F();
        break;
    case PassDriver::Both:
        ftp_B_D();
        break;
    }
}

TestRun::Family TestRun::v4() const {
    // The order must follow the members of Family. Neighbours share a type, so two swapped lines,
    // such as the two speeds, would compile and mix up the figures.
    return {"v4",
            false,
            com.ucFtpResult_v4,
            com.dDLSpeed_v4,
            com.dULSpeed_v4,
            com.bDLValid_v4,
            com.bULValid_v4,
            com.szFtp2ServerIPv4,
            com.iIfIndex_v4,
            com.gReport.stResultV4,
            com.gReport.bReportOK_v4};
}

TestRun::Family TestRun::v6() const {
    return {"v6",
            true,
            com.ucFtpResult_v6,
            com.dDLSpeed_v6,
            com.dULSpeed_v6,
            com.bDLValid_v6,
            com.bULValid_v6,
            com.szFtp2ServerIPv6,
            com.iIfIndex_v6,
            com.gReport.stResultV6,
            com.gReport.bReportOK_v6};
}

// The family is not needed, since both start alike. The call must come before the family's passes,
// whose report reads the start sample taken here.
void TestRun::vFamilyStart(const Family&) {
    work.start_compute_cpu_loading();
    com.iMemFree = 0;
    work.get_cpu_sample("start");
}

bool TestRun::bFamilyPasses(const Family& f) {
    // In the automatic mode the address already in the parameters is kept.
    if (!com.AutoTest) {
        com.gFtpPara.url = f.server;
    }
    com.iIfIndexInUse = f.ifIndex;
    // A pass without connection leaves the shown figures alone: they must be
    // this family's, never those of the family before.
    com.DL_FTP_speed = 0;
    com.UL_FTP_speed = 0;
    com.bDLValid = true;
    com.bULValid = true;

    com.gFtpPara.szIPVersion = f.text;
    // Has to be set before ftp_test, whose adapter clears the report figures only when it finds
    // "DL" here.
    com.gFtpPara.szTestMode = "DL";
    const uint8_t dlCode = work.ftp_test();
    // Holds the download code until an upload replaces it. Download 0 and upload 3 leave 3; for a
    // download of 2 the upload is skipped and 2 remains. The separate dlCode keeps the skip
    // decision on the download alone.
    f.result = dlCode;
    // Saved at once, because the passes of the next family reuse the shared fields.
    f.dlSpeed = com.DL_FTP_speed;
    f.dlValid = com.bDLValid;
    if (bClosing()) {
        return false;
    }

    if (!bSkipUpload(f.bIPv6, dlCode)) {
        com.gFtpPara.szIPVersion = f.text;
        com.gFtpPara.szTestMode = "UL";
        f.result = work.ftp_test();
        f.ulSpeed = com.UL_FTP_speed;
        f.ulValid = com.bULValid;
        if (bClosing()) {
            return false;
        }
    }

    // Queued before the report, so the analysis screen need not wait for the exchange. In a test
    // of both families ftp_B_D later waits for this screen.
    host.vUpdateStatus();
    if (!com.AutoTest) {
        work.send_http_c(f.text);
    }
    // False means only that the window is closing. A failed pass still gives true, so its codes
    // reach the display and the next family still runs.
    return !bClosing();
}

void TestRun::vShowFamily(const Family& f, bool bUpload) {
    com.DL_FTP_speed = f.dlSpeed;
    com.bDLValid = f.dlValid;
    // Without an upload to show, the shared upload fields stay as the passes left them.
    if (bUpload) {
        com.UL_FTP_speed = f.ulSpeed;
        com.bULValid = f.ulValid;
    }
    // The automatic mode sends no report, so there is no family result to copy.
    if (!com.AutoTest) {
        com.gReport.stResult = f.report;
        com.gReport.bReportOK = f.reportOk;
    }
}

void TestRun::ftp_T() {
    trace("ftp_T()");
    work.init_report_info();
    trace("[ftp_T]start_compute_cpu_loading");
    const Family f = v6();
    vFamilyStart(f);
    if (!bFamilyPasses(f)) {
        return;
    }
    // Codes 1 and 2 are the ones after which bSkipUpload leaves out the IPv6 upload, so there is
    // no saved upload figure to show.
    vShowFamily(f, f.result != 1 && f.result != 2);
    host.showresult();
}

void TestRun::ftp_F() {
    trace("ftp_F()");
    work.init_report_info();
    trace("[ftp_F]start_compute_cpu_loading");
    const Family f = v4();
    vFamilyStart(f);
    if (!bFamilyPasses(f)) {
        return;
    }
    // Only code 2 leaves out the upload here, since IPv4 goes on to it after code 1.
    vShowFamily(f, f.result != 2);
    host.showresult();
}

void TestRun::ftp_B_D() {
    trace("ftp_B_D()");
    work.init_report_info();
    trace("[ftp_B_D]start_compute_cpu_loading");
    com.Test_Seq = 1;
    const Family f4 = v4();
    vFamilyStart(f4);
    if (!bFamilyPasses(f4)) {
        return;
    }

    trace("[ftp_T]start_compute_cpu_loading");
    const Family f6 = v6();
    // Must follow the IPv4 passes, which end with their report: the new start sample goes into the
    // slot that report read.
    vFamilyStart(f6);
    // Both calls are repeated for the second family while Test_Seq is still 1; it becomes 2 only
    // after them.
    work.send_http_b1();
    work.send_http_b2();
    com.Test_Seq = 2;
    if (bClosing()) {
        return;
    }
    // The first IPv6 pass enters the progress screen: the analysis screen
    // of IPv4 must have been drawn, or both end up on screen together.
    if (!host.bWaitForState(STATE_UPDATESTATUS, limits.analysis)) {
        if (bClosing()) {
            return;
        }
        trace("[ftp_B_D]analysis screen not shown in time, the IPv6 passes go on");
    }
    if (!bFamilyPasses(f6)) {
        return;
    }

    // The shared fields now hold the IPv6 figures, so showing IPv4 depends on this copy. With
    // codes 0 and 0 IPv4 is shown, with 4 and 0 IPv6.
    vShowFamily(bShowIPv6(f4.result, f6.result) ? f6 : f4, true);
    host.showresult();
}

void TestRun::vStateAgain() {
    // This body is called directly and not through bStart, so it needs its own handlers to keep an
    // exception from the caller.
    try {
        trace("vStateAgain()");
        // With no active network interface nothing is reset and the run ends in error exit 8.
        if (work.iCountNicActive() >= 1) {
            trace("TestInit()");
            // Both flags must be set before TestInit, because vStartRun reads bAgreed within that
            // call.
            com.bFirstRun = false;
            com.bAgreed = true;
            TestInit();
        } else {
            com.iAppErrCode = 8;
            host.show_error_and_exit(8);
        }
    } catch (const std::exception& e) {
        trace(wxString("[vStateAgain]dropped an exception: ") + wxString(e.what()));
    } catch (...) {
        trace("[vStateAgain]dropped an unknown exception");
    }
}

void TestRun::vStateDownload() {
    wxString address = com.update_url;
    // An empty address is no refusal and leaves no trace line; both cases then fall back to the
    // built-in page.
    if (!address.empty() && !bBrowserAddressOk(address)) {
        trace("[vStateDownload]update address refused, the built-in download page opens");
        address.clear();
    }
    if (address.empty()) {
        address = VELMAR_DOWNLOAD_PAGE;
    }
    work.vOpenBrowser(address);
    // Closes even if no browser started, as vOpenBrowser reports no failure back.
    host.vCloseApp();
}

void TestRun::vOpenResult() {
    // The result of the family that vShowFamily chose, so after a test of both families the link
    // matches the figures on screen.
    const wxString address = com.gReport.stResult.result_url;
    if (bBrowserAddressOk(address)) {
        work.vOpenBrowser(address);
    } else {
        trace("[OnImgReportClick]result address refused, nothing opened");
    }
}

ButtonAction TestRun::ActionFor(RunButton button) const {
    return button_action(host.GetState(), button, !com.announcement.empty());
}

void TestRun::vCarryOut(const ButtonAction& action) {
    // Acts on the given decision and does not read the state again, so a state change after
    // ActionFor does not alter what the click does.
    switch (action.what) {
    case ButtonDo::Nothing:
        break;
    case ButtonDo::Announce:
        host.vStateAnnounce();
        break;
    case ButtonDo::Download:
        vStateDownload();
        break;
    case ButtonDo::AgreeBulletin:
        // Recorded before the bulletin appears, which is why the Test action that follows from
        // there does not set it again.
        com.bAgreed = true;
        host.vStateBulletin();
        break;
    case ButtonDo::AgreeTest:
        com.bAgreed = true;
        vStateTest();
        break;
    case ButtonDo::Test:
        vStateTest();
        break;
    case ButtonDo::Again:
        vStateAgain();
        break;
    case ButtonDo::Close:
        host.vCloseApp();
        break;
    case ButtonDo::OpenResult:
        vOpenResult();
        break;
    case ButtonDo::License:
        host.vStateLicense();
        break;
    }
}

} // namespace WEXA

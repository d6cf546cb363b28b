// The test sequence from the start of a run to the result screen: the
// per-run resets, the version branch, the configuration step with its
// progress, the choice of the address families, the passes per family with
// their reports, the repeat and download paths and the five buttons.
// Headless: the window is reached through RunHost, the other subsystems'
// work through RunWork; the decisions are plain functions below.
#pragma once

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "flow/run_host.h"
#include "flow/run_states.h"
#include "flow/run_work.h"
#include "gCommon.h"

namespace WEXA {

// ---- Decisions ----

// Test-type letters after the WAN lookup. bNoWan: neither family has a WAN
// address (error exit 7). Equality is exact, "contains" a substring test.
struct FamilyChoice {
    bool bNoWan = false;
    wxString letters;
};
FamilyChoice family_rule(const wxString& wan_ipv4, const wxString& wan_ipv6,
                         const wxString& letters);

enum class PassDriver { IPv6Only, IPv4Only, Both };
// "T" anywhere: IPv6 only; else "F": IPv4 only; else both families.
PassDriver pass_driver(const wxString& letters);

// Display choice after a test of both families: true when the IPv6 figures
// are shown (IPv4 found no connection or too few good seconds, IPv6 ran).
bool bShowIPv6(uint8_t result_v4, uint8_t result_v6);

// No upload pass after a download pass without FTP connection: code 2, and
// for IPv6 also code 1.
bool bSkipUpload(bool bIPv6, uint8_t dl_code);

// ---- Buttons ----

enum class RunButton { Previous, Next, Cancel, Report, Copyright };

// The normal-state image a clicked button gets before it acts.
enum class ButtonImage {
    None,
    button_n_out, // continue
    button_d_out, // go to download
    button_y_out, // agree
    button_c_out, // cancel
    button_q_out, // quit the test
    button_p_out  // previous
};

enum class ButtonDo {
    Nothing,
    Announce,      // back to the agreement screen
    Download,      // vStateDownload
    AgreeBulletin, // agreed; the bulletin screen
    AgreeTest,     // agreed; straight to the test
    Test,          // vStateTest
    Again,         // vStateAgain (the Next button hides itself first)
    Close,         // close the main window
    OpenResult,    // the report's result address in the browser
    License        // the copyright screen
};

struct ButtonAction {
    ButtonDo what = ButtonDo::Nothing;
    ButtonImage image = ButtonImage::None;
    bool bHideNext = false;

    bool operator==(const ButtonAction&) const = default;
};

// The button table: what a click does in a state. bHasBulletin: the
// bulletin text is not empty.
ButtonAction button_action(int32_t state, RunButton button, bool bHasBulletin);

// ---- The sequence ----

// Bounds of the run's waits; each also gives up when the window closes.
struct RunLimits {
    // Main thread's interface facts and the memory-and-disk thread.
    std::chrono::milliseconds facts{90000};
    // A side thread of the configuration step (WAN lookup, test parameters):
    // its HTTP requests carry their own time limits, this bounds the whole.
    std::chrono::milliseconds side{180000};
    // Analysis screen of the previous family before the next one's passes.
    std::chrono::milliseconds analysis{5000};
};

// Ceiling of the automatic mode when the parameter file sets none, kbit/s.
constexpr double kAutoTestUpbound = 1000000.0;

class TestRun {
public:
    using Trace = std::function<void(const wxString&)>;

    // host, work and record must outlive every step thread of the run.
    TestRun(RunHost& host, RunWork& work, gCommon& record);
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;

    // Set before the first run. An empty trace means the record's logger.
    void SetTrace(Trace trace);
    void SetLimits(const RunLimits& limits);

    // ---- Main thread ----
    // The start of a run: state 11, the connecting screen, the per-run
    // resets and the start decision.
    void TestInit();
    void vResetRun();
    void vStartRun();
    void vStateAgain();
    void vStateDownload();
    // The button table for the current state; the window gives the button
    // its image (and hides Next) before it calls vCarryOut.
    ButtonAction ActionFor(RunButton button) const;
    void vCarryOut(const ButtonAction& action);

    // ---- Main thread or version-check thread ----
    void vStateTest();

    // ---- Step thread bodies (run through RunHost::StartStep) ----
    void autotest();
    void ver_check_state();
    void step_a1();
    void step_a2();
    void ftp_T();
    void ftp_F();
    void ftp_B_D();

private:
    struct Family;
    struct SideDone;

    void trace(const wxString& text) const;
    bool bClosing() const;
    // Starts body on a step thread that catches everything at its top.
    bool bStart(const char* name, std::function<void()> body);
    // As bStart, keeping a handle on the thread's end for bWaitSide.
    std::shared_ptr<SideDone> StartSide(const char* name, std::function<void()> body);
    bool bWaitSide(const std::shared_ptr<SideDone>& side, std::chrono::milliseconds limit) const;
    void vVersionCheck();
    void vRunDriver();
    bool bCollectFacts(const char* step, const std::shared_ptr<SideDone>& system);
    void vOpenResult();

    Family v4() const;
    Family v6() const;
    void vFamilyStart(const Family& f);
    bool bFamilyPasses(const Family& f);
    void vShowFamily(const Family& f, bool bUpload);

    RunHost& host;
    RunWork& work;
    gCommon& com;
    Trace fnTrace;
    RunLimits limits;
};

} // namespace WEXA

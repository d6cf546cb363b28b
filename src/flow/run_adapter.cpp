/*
 * Carries out the steps of a run by passing the settings record, the lent processor samples and
 * the options on to free functions, which mostly bear the same names. The samples tie several
 * calls together: they are cleared for a run, filled around the passes and read by send_http_c.
 * Logic of its own lies in the browser start, the choice of the sample slot and ftp_test, which
 * connects a pass to the host.
 */
#include "flow/run_adapter.h"

#include <utility>

#include "measure/figure_resets.h"
#include "flow/isp_lookup.h"
#include "flow/test_parameters.h"
#include "flow/version_check.h"
#include "measure/inspect.h"

namespace WEXA {

RunAdapter::RunAdapter(RunHost& runHost, gCommon& record, CpuSamples& samples,
                       RunAdapterOptions options)
    : host(runHost), com(record), cpu(samples), opts(std::move(options)) {}

void RunAdapter::vClearCpuSamples() {
    cpu.vecCpuStart.clear();
    cpu.vecCpuFinish.clear();
}

void RunAdapter::run_icmp() {
    WEXA::run_icmp(com);
}

uint8_t RunAdapter::iCountNicActive() {
    // Without the qualifier the name would resolve to this method, which would then call itself
    // without end.
    return WEXA::iCountNicActive();
}

void RunAdapter::vOpenBrowser(const wxString& address) {
    com.vSavelog("[vOpenBrowser]" + address);
    // The empty case is tested first because calling an empty std::function throws.
    if (!opts.launchBrowser || !opts.launchBrowser(address)) {
        com.vSavelog("[vOpenBrowser]the browser did not start");
    }
}

VersionOutcome RunAdapter::send_http_a1() {
    return version_exchange(com, opts.portal);
}

void RunAdapter::get_isp() {
    WEXA::get_isp(com, opts.whois_service);
}

void RunAdapter::vGetSystemInfo() {
    WEXA::vGetSystemInfo(com);
}

void RunAdapter::vReportUserWanIP() {
    WEXA::vReportUserWanIP(com);
}

ParaOutcome RunAdapter::send_http_a2() {
    return WEXA::send_http_a2(com, opts.portal);
}

void RunAdapter::send_http_b1() {
    WEXA::send_http_b1(com);
}

void RunAdapter::send_http_b2() {
    WEXA::send_http_b2(com);
}

void RunAdapter::get_ftpserver_ip() {
    WEXA::get_ftpserver_ip(com);
}

void RunAdapter::vGetIpHlpInfo() {
    WEXA::vGetIpHlpInfo(com);
}

void RunAdapter::init_report_info() {
    WEXA::init_report_info(com);
}

void RunAdapter::start_compute_cpu_loading() {
    WEXA::start_compute_cpu_loading(com, cpu.vecCpuStart, cpu.vecCpuFinish);
}

void RunAdapter::get_cpu_sample(const wxString& tag) {
    // Only the exact tag "finish" selects stCpuFinish; any other text selects the start slot.
    WEXA::get_cpu_sample(cpu.vecCpuStart, cpu.vecCpuFinish,
                         tag == "finish" ? &cpu.stCpuFinish : &cpu.stCpuStart, tag);
}

uint8_t RunAdapter::ftp_test() {
    // An upload pass skips the reset, so the figures of the download before it stay.
    if (com.gFtpPara.szTestMode == "DL") {
        reset_report_figures(com);
    }
    // A copy, so the hooks set below last for this pass and opts keeps its own.
    FtpHooks hooks = opts.pass;
    RunHost& h = host;
    hooks.enterTestState = [&h] {
        // EnterState returns the state that was left, so the images are disabled on the change
        // into the test and not again when an upload follows a download.
        if (h.EnterState(STATE_TEST) != STATE_TEST) {
            h.DisableAllImgByEvent();
        }
    };
    hooks.updateProgress = [&h](int mode, int position) { h.UpdateProgress(mode, position); };
    hooks.messageBox = [&h](const wxString& caption, const wxString& text) {
        h.CallMessageBox(caption, text);
    };
    // The tick's side requests must not delay it: each runs on a counted
    // step thread that calls the headless function and never the window.
    hooks.startTracking = [&h, this] {
        // The result is dropped: once the window is closing the request simply does not start.
        h.StartStep("send_http_b3", [this] { WEXA::send_http_b3(com); });
    };
    hooks.startSystemResource = [&h] {
        h.StartStep("vGetSystemResource", [] { WEXA::vGetSystemResource(); });
    };
    return RunFtpPass(com, hooks);
}

void RunAdapter::send_http_c(const wxString& family) {
    WEXA::send_http_c(com, family.ToStdString(), cpu.stCpuStart, cpu.vecCpuStart, cpu.stCpuFinish,
                      cpu.vecCpuFinish, opts.report);
}

} // namespace WEXA

// The work of a run done by the subsystems' headless functions: the portal
// exchanges, the machine facts, the ping, the FTP passes with their
// processor samples, and the reports. The window reaches it only through
// RunHost, so the run's rules here run under headless tests as they run in
// the program.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "flow/portal.h"
#include "flow/report.h"
#include "flow/run_host.h"
#include "flow/run_work.h"
#include "gCommon.h"
#include "measure/cpu_samples.h"
#include "measure/ftp_pass.h"

namespace WEXA {

struct RunAdapterOptions {
    // The version check and the test-parameter exchange.
    PortalAddress portal{};
    std::string whois_service = "43";
    ReportOptions report{};
    // The pass's tuning (waits, limits, counters); the adapter fills in the
    // hooks that go to the host.
    FtpHooks pass{};
    // Opens an address in the desktop's browser; false when none started.
    // Empty: no browser, the address is only traced.
    std::function<bool(const wxString&)> launchBrowser;
};

class RunAdapter final : public RunWork {
public:
    // host, record and samples must outlive the adapter and every thread it
    // starts. The samples are lent: the window owns the ones of the program.
    RunAdapter(RunHost& host, gCommon& record, CpuSamples& samples, RunAdapterOptions options = {});

    void vClearCpuSamples() override;
    void run_icmp() override;
    uint8_t iCountNicActive() override;
    void vOpenBrowser(const wxString& address) override;

    VersionOutcome send_http_a1() override;
    void get_isp() override;

    void vGetSystemInfo() override;
    void vReportUserWanIP() override;
    ParaOutcome send_http_a2() override;
    void send_http_b1() override;
    void send_http_b2() override;
    void get_ftpserver_ip() override;

    void vGetIpHlpInfo() override;

    void init_report_info() override;
    void start_compute_cpu_loading() override;
    void get_cpu_sample(const wxString& tag) override;
    // A download pass first clears the family's report figures, so a pass
    // without connection never reports those of the family before.
    uint8_t ftp_test() override;
    // A failed report leaves the family's record at its reset values, and
    // the result screen shows that record.
    void send_http_c(const wxString& family) override;

private:
    RunHost& host;
    gCommon& com;
    // The processor samples of the passes, which the report reads.
    CpuSamples& cpu;
    RunAdapterOptions opts;
};

} // namespace WEXA

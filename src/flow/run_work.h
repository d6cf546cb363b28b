// The work that a test run asks of the other subsystems: the portal
// exchanges, the machine facts, the ping, the FTP passes and the report.
// The run's steps reach them only through this interface: the program's
// RunAdapter implements it with the headless functions of those subsystems,
// a test of the run's decisions with a recording stand-in.
#pragma once

#include <wx/string.h>

#include <cstdint>

#include "flow/run_states.h"
#include "flow/test_parameters.h"
#include "flow/version_check.h"

namespace WEXA {

class RunWork {
public:
    virtual ~RunWork() = default;

    // ---- Main thread ----
    // Empties the window's two per-processor sample lists.
    virtual void vClearCpuSamples() = 0;
    // Resolves the built-in FTP test host and pings it over both families;
    // blocks until the ping commands end.
    virtual void run_icmp() = 0;
    virtual uint8_t iCountNicActive() = 0;
    // Opens an address in the default browser. The run hands it only
    // addresses that bBrowserAddressOk accepted.
    virtual void vOpenBrowser(const wxString& address) = 0;

    // ---- Version-check thread ----
    // The version request and its decision; writes the reply's fields into
    // the settings record and its own trace lines. It enters no screen
    // itself and does not look the network name up: the run does both.
    virtual VersionOutcome send_http_a1() = 0;
    virtual void get_isp() = 0;

    // ---- Configuration step and its side threads ----
    virtual void vGetSystemInfo() = 0;
    virtual void vReportUserWanIP() = 0;
    // Reports a refused permission as its outcome and does not carry out the
    // error exit itself: the run does.
    virtual ParaOutcome send_http_a2() = 0;
    virtual void send_http_b1() = 0;
    virtual void send_http_b2() = 0;
    virtual void get_ftpserver_ip() = 0;

    // ---- Automatic mode ----
    virtual void vGetIpHlpInfo() = 0;

    // ---- Passes of a family (step thread) ----
    virtual void init_report_info() = 0;
    // Fresh per-processor sample lists of the window.
    virtual void start_compute_cpu_loading() = 0;
    // A processor sample into the list the tag names ("start", "finish").
    virtual void get_cpu_sample(const wxString& tag) = 0;
    // One pass with the selectors in the settings record (szIPVersion,
    // szTestMode, url, iIfIndexInUse); enters the testing state at its start
    // and returns the pass result code.
    virtual uint8_t ftp_test() = 0;
    // Reports the family's passes ("v4" or "v6").
    virtual void send_http_c(const wxString& family) = 0;
};

} // namespace WEXA

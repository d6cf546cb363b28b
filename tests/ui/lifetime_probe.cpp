// A small program that runs the real window the way the program does, with
// one worker busy when the window ends:
//   lifetime_probe ftp HOST USER PASSWORD IFINDEX CLOSE_AFTER_MS STAMP
//       a download pass on HOST runs on a step thread through the window's
//       run work (the program's RunAdapter, as the run calls it); the window
//       is closed (as Cancel does) CLOSE_AFTER_MS after it started
//   lifetime_probe portal CLOSE_AFTER_MS STAMP
//       a step thread waits in a slow reply of an in-process stand-in
//       portal; another worker takes the error exit 10 meanwhile
// STAMP receives the steady-clock time (ns) at which the end was asked for.
// The exit status is the program's own.
#include <wx/app.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "flow/portal.h"
#include "gCommon.h"
#include "measure/inspect.h"
#include "rig/portal/standin.h"
#include "ui/velmar_3Dialog.h"
#include "ui/window_end.h"

namespace {

void vStamp(const std::string& path) {
    std::ofstream(path) << std::chrono::steady_clock::now().time_since_epoch().count() << "\n";
}

// One active interface, whatever the namespace holds.
void vOneActiveInterface() {
    WEXA::command_runner() = [](const std::vector<std::string>& words) {
        WEXA::CmdOutput o;
        o.bStarted = true;
        if (words.size() == 1 && words[0] == "ifconfig") {
            o.lines.push_back("\tstatus: active");
        }
        return o;
    };
}

int Usage() {
    std::fprintf(stderr,
                 "usage: lifetime_probe ftp HOST USER PASSWORD IFINDEX CLOSE_AFTER_MS STAMP\n"
                 "       lifetime_probe portal CLOSE_AFTER_MS STAMP\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string mode = argv[1];
    if ((mode == "ftp" && argc != 8) || (mode == "portal" && argc != 4) ||
        (mode != "ftp" && mode != "portal")) {
        return Usage();
    }
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "no display\n");
        return 3;
    }
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    vOneActiveInterface();

    const int closeAfterMs = std::atoi(argv[mode == "ftp" ? 6 : 2]);
    const std::string stamp = argv[mode == "ftp" ? 7 : 3];
    rig::PortalStandin portal("/dev/null");
    uint16_t port = 0;

    if (mode == "ftp") {
        auto& p = WEXA::gpCom->gFtpPara;
        p.url = argv[2];
        p.uid = argv[3];
        p.pwd = argv[4];
        p.szTestMode = "DL";
        p.szIPVersion = "v4";
        p.lDLBufferSize = 65536;
        p.dl_session = 4;
        p.dl_path = "/test_8192m.zip";
        p.dl_duration = 30;
        p.Test_upbound = 1e9;
        WEXA::gpCom->iIfIndexInUse = std::atoi(argv[5]);
        velmar_3Dialog::fnStartRun = [](velmar_3Dialog& d) {
            d.EnterState(STATE_TESTINIT);
            d.vShowConnecting();
            // The window's ftp_test hands over to the run work it made.
            d.StartStep("pass", [&d] { d.ftp_test(); });
        };
    } else {
        port = portal.listen("127.0.0.1", 0);
        rig::HttpReply slow;
        slow.delay_ms = 30000;
        slow.body = "late";
        portal.script("/slow", {slow});
        portal.start();
        // Error 10 shows no box in the automatic mode, so nothing waits for
        // an answer.
        velmar_3Dialog::fnStartRun = [port, closeAfterMs, stamp](velmar_3Dialog& d) {
            d.EnterState(STATE_TESTINIT);
            d.vShowConnecting();
            WEXA::gpCom->AutoTest = true;
            d.StartStep("slow call", [port] {
                WEXA::portal_get(*WEXA::gpCom, "probe", "127.0.0.1", "/slow", false,
                                 std::to_string(port));
            });
            d.StartStep("error", [&d, closeAfterMs, stamp] {
                std::this_thread::sleep_for(std::chrono::milliseconds(closeAfterMs));
                vStamp(stamp);
                d.show_error_and_exit(10);
            });
        };
    }

    int status = 0;
    {
        velmar_3Dialog dialog(nullptr, -1);
        wxTimer closer;
        if (mode == "ftp") {
            closer.Bind(wxEVT_TIMER, [&dialog, &stamp](wxTimerEvent&) {
                vStamp(stamp);
                dialog.Close(false);
            });
            closer.StartOnce(closeAfterMs);
        }
        dialog.Show();
        status = velmar_ui::iRunMainWindow(dialog);
    }
    std::fprintf(stderr, "probe: window destroyed\n");
    wxEntryCleanup();
    return status;
}

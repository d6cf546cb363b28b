// The window's FTP pass members: the headless engine with the window's
// posters, state change and side requests wired in.
#include "ui/velmar_3Dialog.h"

#include "measure/figure_resets.h"
#include "flow/portal.h"
#include "gCommon.h"
#include "measure/ftp_pass.h"
#include "measure/inspect.h"

unsigned char velmar_3Dialog::ftp_test() {
    WEXA::FtpHooks hooks;
    hooks.enterTestState = [this] {
        if (EnterState(STATE_TEST) != STATE_TEST) {
            DisableAllImgByEvent();
        }
    };
    hooks.updateProgress = [this](int mode, int position) { UpdateProgress(mode, position); };
    hooks.messageBox = [this](const wxString& caption, const wxString& text) {
        CallMessageBox(caption, text);
    };
    // The side requests of the tick must not delay it: each runs on a
    // counted detached thread that calls the headless function and never
    // the window, which may be gone by the time it returns.
    hooks.startTracking = [w = workers] {
        w->bStartDetached([] { WEXA::send_http_b3(*WEXA::gpCom); });
    };
    hooks.startSystemResource = [w = workers] {
        w->bStartDetached([] { WEXA::vGetSystemResource(); });
    };
    return WEXA::RunFtpPass(*WEXA::gpCom, hooks);
}

void velmar_3Dialog::init_ftp_test(wxString mode) {
    WEXA::InitFtpTest(*WEXA::gpCom, mode);
}

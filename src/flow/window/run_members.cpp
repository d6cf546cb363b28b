// The window's test sequence members: the run's start, the parameter file
// and the five buttons, and the work the run asks of the other subsystems.
// The sequence itself is the headless WEXA::TestRun; these members hand it
// the window and the subsystems' headless functions.
#include "ui/velmar_3Dialog.h"

#include <wx/utils.h>

#include "flow/portal.h"
#include "flow/portal_pretest.h"
#include "flow/report.h"
#include "flow/run_work.h"
#include "flow/test_run.h"
#include "imageload.h"
#include "images.h"
#include "measure/inspect.h"

namespace {

using WEXA::gpCom;

WEXA::VersionScreen version_screen(WEXA::NextScreen next) {
    switch (next) {
    case WEXA::NextScreen::ver_fail:
        return WEXA::VersionScreen::VerFail;
    case WEXA::NextScreen::ver_alarm:
        return WEXA::VersionScreen::VerAlarm;
    case WEXA::NextScreen::announce:
        return WEXA::VersionScreen::Announce;
    case WEXA::NextScreen::test:
        return WEXA::VersionScreen::Test;
    case WEXA::NextScreen::none:
        break;
    }
    return WEXA::VersionScreen::None;
}

// The run's work done by the subsystems' headless functions; what belongs
// to the window (processor samples, the FTP pass with its screen hooks) goes
// through the window's own members.
class WindowWork final : public WEXA::RunWork {
public:
    explicit WindowWork(velmar_3Dialog& window) : w(window) {}

    void vClearCpuSamples() override {
        w.vecCpuStart.clear();
        w.vecCpuFinish.clear();
    }
    void run_icmp() override { w.run_icmp(); }
    uint8_t iCountNicActive() override { return WEXA::iCountNicActive(); }
    void vOpenBrowser(const wxString& address) override {
        gpCom->vSavelog("[vOpenBrowser]" + address);
        if (!wxLaunchDefaultBrowser(address)) {
            gpCom->vSavelog("[vOpenBrowser]the browser did not start");
        }
    }

    WEXA::VersionOutcome send_http_a1() override {
        const WEXA::A1Result r = WEXA::version_exchange(*gpCom);
        return {version_screen(r.next), r.replied};
    }
    void get_isp() override { WEXA::get_isp(*gpCom); }

    void vGetSystemInfo() override { WEXA::vGetSystemInfo(*gpCom); }
    void vReportUserWanIP() override { WEXA::vReportUserWanIP(); }
    WEXA::ParaOutcome send_http_a2() override {
        return WEXA::send_http_a2(*gpCom) == WEXA::A2Outcome::refused
                   ? WEXA::ParaOutcome::PermissionRefused
                   : WEXA::ParaOutcome::Granted;
    }
    void send_http_b1() override { WEXA::send_http_b1(); }
    void send_http_b2() override { WEXA::send_http_b2(); }
    void get_ftpserver_ip() override { WEXA::get_ftpserver_ip(); }

    void vGetIpHlpInfo() override { WEXA::vGetIpHlpInfo(*gpCom); }

    void init_report_info() override { WEXA::init_report_info(); }
    void start_compute_cpu_loading() override { w.start_compute_cpu_loading(); }
    void get_cpu_sample(const wxString& tag) override {
        w.get_cpu_sample(tag == "finish" ? &w.stCpuFinish : &w.stCpuStart, tag);
    }
    uint8_t ftp_test() override {
        // A family's report figures start empty, so a download pass without
        // connection never reports those of the family before.
        if (gpCom->gFtpPara.szTestMode == "DL") {
            WEXA::reset_family_figures();
        }
        return w.ftp_test();
    }
    void send_http_c(const wxString& family) override {
        // A failed report leaves the family's record at its reset values,
        // and the result screen shows that record.
        WEXA::send_http_c(family.ToStdString(), w.stCpuStart, w.vecCpuStart, w.stCpuFinish,
                          w.vecCpuFinish);
    }

private:
    velmar_3Dialog& w;
};

struct ButtonPicture {
    const unsigned char* data;
    unsigned int len;
};

bool bButtonPicture(WEXA::ButtonImage image, ButtonPicture& out) {
    using I = WEXA::ButtonImage;
    switch (image) {
    case I::button_n_out:
        out = {button_n_out_png, button_n_out_png_len};
        return true;
    case I::button_d_out:
        out = {button_d_out_png, button_d_out_png_len};
        return true;
    case I::button_y_out:
        out = {button_y_out_png, button_y_out_png_len};
        return true;
    case I::button_c_out:
        out = {button_c_out_png, button_c_out_png_len};
        return true;
    case I::button_q_out:
        out = {button_q_out_png, button_q_out_png_len};
        return true;
    case I::button_p_out:
        out = {button_p_out_png, button_p_out_png_len};
        return true;
    case I::None:
        break;
    }
    return false;
}

} // namespace

std::function<std::unique_ptr<WEXA::RunWork>(velmar_3Dialog&)> velmar_3Dialog::fnMakeWork =
    [](velmar_3Dialog& window) -> std::unique_ptr<WEXA::RunWork> {
    return std::make_unique<WindowWork>(window);
};

WEXA::TestRun& velmar_3Dialog::Run() {
    if (!testRun) {
        runWork = fnMakeWork(*this);
        testRun = std::make_unique<WEXA::TestRun>(*this, *runWork, *gpCom);
    }
    return *testRun;
}

void velmar_3Dialog::TestInit() {
    Run().TestInit();
}

void velmar_3Dialog::vLoadParaFile() {
    WEXA::vLoadParaFile(*gpCom);
}

namespace {

void vClick(velmar_3Dialog& w, WEXA::RunButton button, wxBitmapButton* control, const char* name) {
    gpCom->vSavelog(wxString("[") + name + "]");
    // Nothing more once the window closes or an error exit is under way.
    if (w.bErrorExitBegun() || w.bClosing()) {
        gpCom->vSavelog(wxString("[") + name + "]ignored, the window is ending");
        return;
    }
    WEXA::TestRun& run = w.Run();
    const WEXA::ButtonAction action = run.ActionFor(button);
    if (action.what == WEXA::ButtonDo::Nothing) {
        return;
    }
    ButtonPicture picture{};
    if (control != nullptr && bButtonPicture(action.image, picture)) {
        WEXA::LoadImagePNG_BTN(control, picture.data, picture.len);
    }
    // Hidden at once, so a second click cannot start a second run.
    if (action.bHideNext && w.ImgNext != nullptr) {
        w.ImgNext->Hide();
    }
    run.vCarryOut(action);
}

} // namespace

void velmar_3Dialog::OnImgPreviousClick(wxCommandEvent& /*event*/) {
    vClick(*this, WEXA::RunButton::Previous, ImgPrevious, "OnImgPreviousClick");
}
void velmar_3Dialog::OnImgNextClick(wxCommandEvent& /*event*/) {
    vClick(*this, WEXA::RunButton::Next, ImgNext, "OnImgNextClick");
}
void velmar_3Dialog::OnImgCancelClick(wxCommandEvent& /*event*/) {
    vClick(*this, WEXA::RunButton::Cancel, ImgCancel, "OnImgCancelClick");
}
void velmar_3Dialog::OnImgReportClick(wxCommandEvent& /*event*/) {
    vClick(*this, WEXA::RunButton::Report, ImgReport, "OnImgReportClick");
}
void velmar_3Dialog::OnImgCopyrightClick(wxCommandEvent& /*event*/) {
    vClick(*this, WEXA::RunButton::Copyright, ImgCopyright, "OnImgCopyrightClick");
}

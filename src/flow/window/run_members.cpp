// The window's test sequence members: the run's start, the parameter file
// and the five buttons. The sequence is the headless WEXA::TestRun and its
// work the headless WEXA::RunAdapter; these members hand them the window as
// their RunHost, the program's settings record and the window's processor
// samples.
#include "ui/velmar_3Dialog.h"

#include <wx/utils.h>

#include "flow/parameter_file.h"
#include "flow/run_adapter.h"
#include "flow/run_sequence.h"
#include "imageload.h"
#include "images.h"

#include <utility>

namespace {

using WEXA::gpCom;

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
    WEXA::RunAdapterOptions options;
    options.launchBrowser = [](const wxString& address) { return wxLaunchDefaultBrowser(address); };
    return std::make_unique<WEXA::RunAdapter>(window, *gpCom, window.cpuSamples,
                                              std::move(options));
};

WEXA::TestRun& velmar_3Dialog::Run() {
    if (!testRun) {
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

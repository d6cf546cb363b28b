// The window's test sequence members: the run's start, the parameter file
// and the five buttons. Until the run exists each leaves its name in the
// trace log, so bindings and calls already have something to reach.
#include "ui/velmar_3Dialog.h"

namespace {
void vTrace(const char* name) {
    WEXA::gpCom->vSavelog(name);
}
} // namespace

void velmar_3Dialog::TestInit() {
    vTrace("[TestInit]");
    // Until the run exists: the connecting screen, so the window shows what
    // it will look like when a run starts.
    vShowConnectingScreen();
    vTrace("after loading background");
}

void velmar_3Dialog::vLoadParaFile() {
    vTrace("[vLoadParaFile]");
}

void velmar_3Dialog::OnImgPreviousClick(wxCommandEvent& /*event*/) {
    vTrace("[OnImgPreviousClick]");
}
void velmar_3Dialog::OnImgNextClick(wxCommandEvent& /*event*/) {
    vTrace("[OnImgNextClick]");
}
void velmar_3Dialog::OnImgCancelClick(wxCommandEvent& /*event*/) {
    vTrace("[OnImgCancelClick]");
}
void velmar_3Dialog::OnImgReportClick(wxCommandEvent& /*event*/) {
    vTrace("[OnImgReportClick]");
}
void velmar_3Dialog::OnImgCopyrightClick(wxCommandEvent& /*event*/) {
    vTrace("[OnImgCopyrightClick]");
}

// Window members whose screens are not built yet. Each only leaves its name
// in the trace log, so bindings and calls already have something to reach.
#include "ui/velmar_3Dialog.h"

#include "imageload.h"
#include "images.h"

namespace {
void vTrace(const char* name) { WEXA::gpCom->vSavelog(name); }
} // namespace

void velmar_3Dialog::TestInit() {
    vTrace("[TestInit]");
    // Until the run exists: the connecting screen, so the window shows what
    // it will look like when a run starts.
    EnterState(STATE_TESTINIT);
    DisableAllImg();
    AssignPosition();
    WEXA::LoadImageJPG(ImgBackground, background_jpg, background_jpg_len);
    ImgBackground->Raise();
    ImgBackground->Show();
    WEXA::LoadImagePNG(ImgConnecting, text_connecting_png, text_connecting_png_len);
    ImgConnecting->Raise();
    ImgConnecting->Show();
    WEXA::LoadImageGIF(AnimLoading, loading_gif, loading_gif_len);
    AnimLoading->Raise();
    AnimLoading->Show();
    Refresh(true);
    Update();
    vTrace("after loading background");
}

void velmar_3Dialog::vLoadParaFile() { vTrace("[vLoadParaFile]"); }

void velmar_3Dialog::OnUpdateProgress(MyUpdateProgressEvent& /*event*/) { vTrace("[OnUpdateProgress]"); }
void velmar_3Dialog::OnUpdateStatus(wxCommandEvent& /*event*/) { vTrace("[OnUpdateStatus]"); }
void velmar_3Dialog::OnShowResult(wxCommandEvent& /*event*/) { vTrace("[OnShowResult]"); }
void velmar_3Dialog::OnShowSpeedData(wxCommandEvent& /*event*/) { vTrace("[OnShowSpeedData]"); }
void velmar_3Dialog::OnMessageBox(MyMessageBoxEvent& /*event*/) { vTrace("[OnMessageBox]"); }
void velmar_3Dialog::OnTimerSetFocusTrigger(wxTimerEvent& /*event*/) { vTrace("[OnTimerSetFocusTrigger]"); }

void velmar_3Dialog::OnMouse(wxMouseEvent& event) {
    vTrace("[OnMouse]");
    event.Skip();
}

void velmar_3Dialog::OnStateVerFail(wxCommandEvent& /*event*/) { vTrace("[OnStateVerFail]"); }
void velmar_3Dialog::OnStateVerAlarm(wxCommandEvent& /*event*/) { vTrace("[OnStateVerAlarm]"); }
void velmar_3Dialog::OnStateAnnounce(wxCommandEvent& /*event*/) { vTrace("[OnStateAnnounce]"); }
void velmar_3Dialog::OnStateBulletin(wxCommandEvent& /*event*/) { vTrace("[OnStateBulletin]"); }
void velmar_3Dialog::OnStateLicense(wxCommandEvent& /*event*/) { vTrace("[OnStateLicense]"); }

void velmar_3Dialog::OnImgPreviousClick(wxCommandEvent& /*event*/) { vTrace("[OnImgPreviousClick]"); }
void velmar_3Dialog::OnImgNextClick(wxCommandEvent& /*event*/) { vTrace("[OnImgNextClick]"); }
void velmar_3Dialog::OnImgCancelClick(wxCommandEvent& /*event*/) { vTrace("[OnImgCancelClick]"); }
void velmar_3Dialog::OnImgReportClick(wxCommandEvent& /*event*/) { vTrace("[OnImgReportClick]"); }
void velmar_3Dialog::OnImgCopyrightClick(wxCommandEvent& /*event*/) { vTrace("[OnImgCopyrightClick]"); }

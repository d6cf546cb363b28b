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

void velmar_3Dialog::OnKeyDown(wxKeyEvent& event) {
    vTrace("[OnKeyDown]");
    event.Skip();
}

void velmar_3Dialog::OnImgPreviousClick(wxCommandEvent& /*event*/) { vTrace("[OnImgPreviousClick]"); }
void velmar_3Dialog::OnImgNextClick(wxCommandEvent& /*event*/) { vTrace("[OnImgNextClick]"); }
void velmar_3Dialog::OnImgCancelClick(wxCommandEvent& /*event*/) { vTrace("[OnImgCancelClick]"); }
void velmar_3Dialog::OnImgReportClick(wxCommandEvent& /*event*/) { vTrace("[OnImgReportClick]"); }
void velmar_3Dialog::OnImgCopyrightClick(wxCommandEvent& /*event*/) { vTrace("[OnImgCopyrightClick]"); }

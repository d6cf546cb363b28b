// The window's screens: progress, result, speed figures, boxes and the state
// screens. Until they are built each leaves its name in the trace log, so
// bindings and calls already have something to reach.
#include "ui/velmar_3Dialog.h"

namespace {
void vTrace(const char* name) {
    WEXA::gpCom->vSavelog(name);
}
} // namespace

void velmar_3Dialog::OnUpdateProgress(MyUpdateProgressEvent& /*event*/) {
    vTrace("[OnUpdateProgress]");
}
void velmar_3Dialog::OnUpdateStatus(wxCommandEvent& /*event*/) {
    vTrace("[OnUpdateStatus]");
}
void velmar_3Dialog::OnShowResult(wxCommandEvent& /*event*/) {
    vTrace("[OnShowResult]");
}
void velmar_3Dialog::OnShowSpeedData(wxCommandEvent& /*event*/) {
    vTrace("[OnShowSpeedData]");
}
void velmar_3Dialog::OnMessageBox(MyMessageBoxEvent& /*event*/) {
    vTrace("[OnMessageBox]");
}
void velmar_3Dialog::OnTimerSetFocusTrigger(wxTimerEvent& /*event*/) {
    vTrace("[OnTimerSetFocusTrigger]");
}

void velmar_3Dialog::OnMouse(wxMouseEvent& event) {
    vTrace("[OnMouse]");
    event.Skip();
}

void velmar_3Dialog::OnStateVerFail(wxCommandEvent& /*event*/) {
    vTrace("[OnStateVerFail]");
}
void velmar_3Dialog::OnStateVerAlarm(wxCommandEvent& /*event*/) {
    vTrace("[OnStateVerAlarm]");
}
void velmar_3Dialog::OnStateAnnounce(wxCommandEvent& /*event*/) {
    vTrace("[OnStateAnnounce]");
}
void velmar_3Dialog::OnStateBulletin(wxCommandEvent& /*event*/) {
    vTrace("[OnStateBulletin]");
}
void velmar_3Dialog::OnStateLicense(wxCommandEvent& /*event*/) {
    vTrace("[OnStateLicense]");
}

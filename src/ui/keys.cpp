// The window's keys. Until the hidden keys are built the handler leaves its
// name in the trace log and lets the key go on.
#include "ui/velmar_3Dialog.h"

void velmar_3Dialog::OnKeyDown(wxKeyEvent& event) {
    WEXA::gpCom->vSavelog("[OnKeyDown]");
    event.Skip();
}

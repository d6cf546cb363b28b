// Keyboard handling of the main window: the hidden key sequences that open
// the ticket-code dialog on the agreement screen and the QR dialog on the
// result screen. The decisions are in flow/hidden_keys.
#include "ui/velmar_3Dialog.h"

#include "flow/hidden_keys.h"
#include "flow/qr_text.h"
#include "ui/qrcode_dialog.h"
#include "ui/report_dialog.h"

static_assert(WEXA::KEY_BACKSPACE == WXK_BACK && WEXA::KEY_DELETE == WXK_DELETE &&
              WEXA::KEY_HOME == WXK_HOME && WEXA::KEY_SPACE == WXK_SPACE &&
              WEXA::KEY_RETURN == WXK_RETURN && WEXA::KEY_ESCAPE == WXK_ESCAPE &&
              WEXA::KEY_TAB == WXK_TAB);

void velmar_3Dialog::OnKeyDown(wxKeyEvent& event) {
    WEXA::KeyPress key;
    key.iKeyCode = event.GetKeyCode();
    key.uChar = static_cast<uint32_t>(event.GetUnicodeKey());
    key.bModifier = event.ControlDown() || event.CmdDown() || event.ShiftDown() ||
                    event.AltDown() || event.MetaDown() || event.RawControlDown();
    if (key.uChar == 0 || key.bModifier) {
        chkExtKey(key.iKeyCode);
    } else if (WEXA::keyStep(iPrevKeyCode, key).bHidden) {
        vHiddenKeyAction();
    }
    iPrevKeyCode = key.iKeyCode;
    // The text box, hidden or not (its text view is realised once the window
    // shows), so the next key reaches the handler whatever a screen hides: a
    // button given the focus here would lose it, and the keys with it, when
    // the next screen hides that button.
    if (MemoAnouncement != nullptr) {
        MemoAnouncement->SetFocus();
    }
    event.Skip();
}

void velmar_3Dialog::chkExtKey(int keyCode) {
    if (WEXA::chkExtKey(iPrevKeyCode, keyCode)) {
        vHiddenKeyAction();
    }
}

void velmar_3Dialog::vHiddenKeyAction() {
    // GetState takes and releases the state lock: the step thread may change
    // the state while a dialog is open.
    switch (WEXA::hiddenActionFor(GetState())) {
    case WEXA::HiddenAction::TicketDialog: {
        reportDialog dialog;
        const ModalScope modal(*this);
        dialog.ShowModal();
        break;
    }
    case WEXA::HiddenAction::QrDialog: {
        const wxString text = WEXA::szQrText(*WEXA::gpCom);
        WEXA::gpCom->vSavelog("[OnKeyDown] QR text: " + text);
        const wxPoint at = GetPosition();
        const wxString scrambled = WEXA::szScrambleQrText(text);
        WEXA::gpCom->vSavelog("[OnKeyDown] QR code: " + scrambled);
        qrcodeDialog dialog(scrambled, wxPoint(at.x + 320, at.y + 100));
        const ModalScope modal(*this);
        dialog.ShowModal();
        break;
    }
    case WEXA::HiddenAction::None:
        break;
    }
}

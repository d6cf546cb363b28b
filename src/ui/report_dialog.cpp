/*
 * Takes a typed ticket code, has WEXA::checkTicketCode judge it, and hands a passed code to the
 * rest of the program in gpCom->szReportCode. The check keeps the text it got back in szCodeText
 * and the outcome in bCodeValid; confirming copies that kept text, not the current content of the
 * text box. Both ways out call EndModal, so the dialog has to be run with ShowModal.
 */
#include "ui/report_dialog.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "flow/ticket.h"
#include "gCommon.h"
#include "wexa_helpers.h"

reportDialog::reportDialog()
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8("填寫報峻碼"), wxDefaultPosition,
               wxSize(800, 230), wxDEFAULT_DIALOG_STYLE, "dialog") {
    lblPrompt = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("請輸入TOVRA測通報峻碼"),
                                 wxPoint(20, 50));
    txtReportCode = new wxTextCtrl(this, wxID_ANY, wxString(), wxPoint(20, 80), wxSize(750, 25));
    btnCancel = new wxButton(this, wxID_ANY, wxString::FromUTF8("取消"), wxPoint(680, 120));
    btnOK = new wxButton(this, wxID_ANY, wxString::FromUTF8("確認"), wxPoint(480, 120));
    btnCheck = new wxButton(this, wxID_ANY, wxString::FromUTF8("檢查正確性"), wxPoint(580, 120));
    // Off until OnbtnCheckClick sees a code pass.
    btnOK->Disable();
    btnCancel->Bind(wxEVT_BUTTON, &reportDialog::OnbtnCancelClick, this);
    btnOK->Bind(wxEVT_BUTTON, &reportDialog::OnbtnOKClick, this);
    btnCheck->Bind(wxEVT_BUTTON, &reportDialog::OnbtnCheckClick, this);
}

std::vector<wxString> reportDialog::split(const wxString& text, const wxString& separator) {
    return WEXA::split(text, separator);
}

void reportDialog::vShowMessage(const wxString& text) {
    wxMessageBox(wxGetTranslation(text), "Message", wxOK | wxCENTRE, nullptr);
}

void reportDialog::OnbtnCheckClick(wxCommandEvent& /*event*/) {
    // Every check starts over: a code that fails its last check cannot be
    // confirmed, even after an earlier one passed.
    btnOK->Disable();
    bCodeValid = false;
    const wxString typed = txtReportCode->GetValue();
    if (typed.empty()) {
        vShowMessage(wxString::FromUTF8("請輸入報峻碼"));
        return;
    }
    const WEXA::TicketCheck check = WEXA::checkTicketCode(typed);
    // Stored for a failed code too; bCodeValid decides whether OnbtnOKClick may use it.
    szCodeText = check.szCodeText;
    WEXA::gpCom->vSavelog(wxString("[reportDialog] ticket code check: ") +
                          WEXA::szTicketVerdictName(check.verdict));
    if (check.bPass()) {
        btnOK->Enable();
        bCodeValid = true;
        vShowMessage(wxString::FromUTF8("檢查正確"));
    } else {
        vShowMessage(wxString::FromUTF8("報峻碼錯誤，請重新輸入"));
    }
}

void reportDialog::OnbtnOKClick(wxCommandEvent& /*event*/) {
    if (!bCodeValid) {
        return;
    }
    WEXA::gpCom->szReportCode = szCodeText;
    vShowMessage(wxString::FromUTF8("完成設定"));
    EndModal(1);
}

void reportDialog::OnbtnCancelClick(wxCommandEvent& /*event*/) {
    // Ends with the same value as OK, so the return value does not tell the two apart; here
    // szReportCode stays as it was.
    EndModal(1);
}

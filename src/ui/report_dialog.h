// The ticket-code dialog: a code of the provider's TOVRA ticket system is
// typed, checked, and once a check has passed, kept for the reports.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

class reportDialog : public wxDialog {
public:
    reportDialog();

    void OnbtnCheckClick(wxCommandEvent& event);
    void OnbtnOKClick(wxCommandEvent& event);
    void OnbtnCancelClick(wxCommandEvent& event);

    static std::vector<wxString> split(const wxString& text, const wxString& separator);

    wxStaticText* lblPrompt = nullptr;
    wxTextCtrl* txtReportCode = nullptr;
    wxButton* btnCancel = nullptr;
    wxButton* btnOK = nullptr;
    wxButton* btnCheck = nullptr;

private:
    static void vShowMessage(const wxString& text);

    bool bCodeValid = false;
    wxString szCodeText;
};

// The QR dialog of the result screen: the scrambled result text as a QR
// code, about 200 pixels wide, on a pane with a wide margin.
#pragma once

#include <wx/dc.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <utility>

class BasicDrawPane : public wxPanel {
public:
    BasicDrawPane(wxDialog* parent, wxString text);

    void paintEvent(wxPaintEvent& event);
    // Draws at once, outside a paint event.
    void paintNow();
    // The symbol's dark modules as black squares; nothing for a text no
    // symbol can hold.
    void render(wxDC& dc);

private:
    wxString szText;

    wxDECLARE_EVENT_TABLE();
};

class qrcodeDialog : public wxDialog {
public:
    qrcodeDialog(const wxString& text, wxPoint position);
    ~qrcodeDialog() override;

    BasicDrawPane* GetDrawPane() const { return drawPane; }

private:
    wxString szText;
    BasicDrawPane* drawPane = nullptr;
    wxBoxSizer* sizer = nullptr;
};

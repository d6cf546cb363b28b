/*
 * Shows a text as a QR code in a dialog with one drawing pane. The dialog hands its text to the
 * pane, which works out the symbol anew on each paint, so WEXA::gpCom must be set before the first
 * one.
 */
#include "ui/qrcode_dialog.h"

#include <wx/dcclient.h>

#include "flow/qr_text.h"
#include "gCommon.h"

wxBEGIN_EVENT_TABLE(BasicDrawPane, wxPanel) EVT_PAINT(BasicDrawPane::paintEvent) wxEND_EVENT_TABLE()

    BasicDrawPane::BasicDrawPane(wxDialog* parent, wxString text)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      szText(std::move(text)) {}

void BasicDrawPane::paintEvent(wxPaintEvent& /*event*/) {
    // wxWidgets requires a wxPaintDC in a paint handler, even if nothing gets drawn.
    wxPaintDC dc(this);
    render(dc);
}

void BasicDrawPane::paintNow() {
    wxClientDC dc(this);
    render(dc);
}

void BasicDrawPane::render(wxDC& dc) {
    // qrSymbol never throws: a text too long leaves a trace line and no squares.
    const WEXA::QrSymbol symbol = WEXA::qrSymbol(*WEXA::gpCom, szText);
    dc.SetBrush(*wxBLACK_BRUSH);
    for (const WEXA::QrSquare& q : symbol.squares) {
        dc.DrawRectangle(q.x, q.y, q.side, q.side);
    }
}

qrcodeDialog::qrcodeDialog(const wxString& text, wxPoint position)
    : wxDialog(nullptr, wxID_ANY, "QRcode", wxDefaultPosition, wxSize(420, 440),
               wxDEFAULT_DIALOG_STYLE, "dialog"),
      szText(text) {
    Move(position);
    drawPane = new BasicDrawPane(this, szText);
    sizer = new wxBoxSizer(wxVERTICAL);
    // The border takes 100 pixels per side, leaving at most 220 of the 420 width.
    sizer->Add(drawPane, 1, wxEXPAND | wxALL, 100);
    SetSizer(sizer);
    Layout();
    drawPane->Raise();
    drawPane->Show();
}

qrcodeDialog::~qrcodeDialog() {
    // A destroyed child removes itself from its parent, so the base destructor does not delete it
    // again.
    delete drawPane;
}

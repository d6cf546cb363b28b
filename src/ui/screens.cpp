// The window's screens: version, agreement, bulletin and copyright screens,
// progress, analysis, the result screen with its figures, labels and count,
// the message box, the focus timer and the hover pictures of the buttons.
// What each shows is decided by flow/display.h; these members load, place,
// show and hide.
#include "ui/velmar_3Dialog.h"

#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <ctime>

#include "flow/display.h"
#include "imageload.h"
#include "images.h"

namespace {

using WEXA::gpCom;

// Expands to two expressions, the array and its length, so one IMG(x) fills two parameters of vPut
// or both members of a Picture. It relies on a matching x_len symbol, and the expansion must not
// be put in parentheses.
#define IMG(name) name, name##_len

// Owns nothing: it points at the picture bytes, which must outlive it. Copying one copies a
// pointer and a length.
struct Picture {
    const unsigned char* data;
    unsigned int len;
};

void vTrace(const wxString& text) {
    gpCom->vSavelog(text);
}

// Show is what makes the control visible. On GTK, Raise does not reorder overlapping siblings;
// their stacking comes from the creation order in loadbitmap.
void vRaiseShow(wxWindow* w) {
    w->Raise();
    w->Show();
}

// Loads before showing, so a hidden control does not come up with the picture of an earlier
// screen.
void vPut(wxStaticBitmap* ctrl, const unsigned char* data, unsigned int len) {
    WEXA::LoadImagePNG(ctrl, data, len);
    vRaiseShow(ctrl);
}

void vPut(wxStaticBitmap* ctrl, Picture p) {
    vPut(ctrl, p.data, p.len);
}

void vPutButton(wxBitmapButton* button, const unsigned char* data, unsigned int len) {
    WEXA::LoadImagePNG_BTN(button, data, len);
    vRaiseShow(button);
}

// GTK lets a label grow to its text on every change; the result and version
// labels keep the places and sizes the layout gives them.
void vSetLabelFixed(wxStaticText* label, const wxString& text, const wxRect& place) {
    label->SetLabel(text);
    // After SetLabel, because the growth it causes would undo a size set earlier.
    label->SetSize(place);
}

// A picture control that a screen makes larger than its picture: GTK would
// centre the picture in it, so the picture gets a transparent margin to the
// control's size on its right and bottom and stays at the top left.
void vPutAt(wxStaticBitmap* ctrl, const unsigned char* data, unsigned int len,
            const wxRect& place) {
    WEXA::LoadImagePNG(ctrl, data, len);
    const wxBitmap loaded = ctrl->GetBitmap();
    // A picture that failed to load, or that already fills the place both ways, skips the margin
    // and is merely sized and shown.
    if (loaded.IsOk() && (loaded.GetWidth() < place.width || loaded.GetHeight() < place.height)) {
        wxImage img = loaded.ConvertToImage();
        // The margin can be transparent only in an image with an alpha channel, so a picture
        // without one gets it before it is enlarged.
        if (!img.HasAlpha()) {
            img.InitAlpha();
        }
        // The larger value is taken for each direction, so nothing is cropped: a 300x40 picture
        // for a 306x32 place becomes 306x40, with 6 clear columns on the right and no added rows.
        img.Resize(
            wxSize(std::max(place.width, img.GetWidth()), std::max(place.height, img.GetHeight())),
            wxPoint(0, 0));
        ctrl->SetBitmap(wxBitmap(img, wxBITMAP_SCREEN_DEPTH, 1.0));
    }
    // Set last, since giving the control a new bitmap may change its size.
    ctrl->SetSize(place);
    vRaiseShow(ctrl);
}

// Refresh only marks the window as needing a repaint; Update has the pending repaint done now
// instead of at a later turn of the event loop.
void vRepaint(wxWindow* w) {
    w->Refresh(true);
    w->Update();
}

// ---- Picture tables ----

const Picture kBar[] = {{IMG(zero_png)}, {IMG(__10_png)}, {IMG(__20_png)}, {IMG(__30_png)},
                        {IMG(__40_png)}, {IMG(__50_png)}, {IMG(__60_png)}, {IMG(__70_png)},
                        {IMG(__80_png)}, {IMG(__90_png)}, {IMG(__100_png)}};
// Runs parallel to kBar: entry n stands for n times 10 percent, so step 3 picks the 30 pictures in
// both tables. OnUpdateProgress uses one index for both, so they must keep the same length and
// order.
const Picture kPercent[] = {{IMG(__0percent_png)},  {IMG(__10percent_png)}, {IMG(__20percent_png)},
                            {IMG(__30percent_png)}, {IMG(__40percent_png)}, {IMG(__50percent_png)},
                            {IMG(__60percent_png)}, {IMG(__70percent_png)}, {IMG(__80percent_png)},
                            {IMG(__90percent_png)}, {IMG(__100percent_png)}};
// Indexed by the digit itself, 0 to 9; load_digit checks the range before it reads here.
const Picture kDigit[] = {{IMG(__0_png)}, {IMG(__1_png)}, {IMG(__2_png)}, {IMG(__3_png)},
                          {IMG(__4_png)}, {IMG(__5_png)}, {IMG(__6_png)}, {IMG(__7_png)},
                          {IMG(__8_png)}, {IMG(__9_png)}};
// The small digits for the count on the result screen, also indexed by the digit itself.
// OnShowResult does not check an upper bound.
const Picture kHintDigit[] = {
    {IMG(hint_0_png)}, {IMG(hint_1_png)}, {IMG(hint_2_png)}, {IMG(hint_3_png)}, {IMG(hint_4_png)},
    {IMG(hint_5_png)}, {IMG(hint_6_png)}, {IMG(hint_7_png)}, {IMG(hint_8_png)}, {IMG(hint_9_png)}};

// Kbps leaves the switch and shares the final return, so a value outside the enumeration would
// also get the kbps picture and the caller has a picture to draw in each case.
Picture UnitPicture(WEXA::SpeedUnit unit) {
    switch (unit) {
    case WEXA::SpeedUnit::Gbps:
        return {IMG(gbps_png)};
    case WEXA::SpeedUnit::Mbps:
        return {IMG(mbps_png)};
    case WEXA::SpeedUnit::Kbps:
        break;
    }
    return {IMG(kbps_png)};
}

// Returns false for None and leaves out untouched; the caller then keeps the notice control as it
// is.
bool bTipPicture(WEXA::TipPanel tip, Picture& out) {
    switch (tip) {
    case WEXA::TipPanel::Configuration:
        out = {IMG(notice_p1_png)};
        return true;
    case WEXA::TipPanel::Download:
        out = {IMG(notice_p2_png)};
        return true;
    case WEXA::TipPanel::Upload:
        out = {IMG(notice_p3_png)};
        return true;
    case WEXA::TipPanel::None:
        break;
    }
    return false;
}

// Returns false for Unchanged and leaves out untouched, which tells OnUpdateProgress to show the
// caption already loaded once more.
bool bCaptionPicture(WEXA::ProgressCaption caption, Picture& out) {
    using C = WEXA::ProgressCaption;
    switch (caption) {
    case C::Configuration:
        out = {IMG(loading_configuration_png)};
        return true;
    case C::Download:
        out = {IMG(loading_text_down_png)};
        return true;
    case C::DownloadEnd:
        out = {IMG(loading_text_down_end_png)};
        return true;
    case C::Upload:
        out = {IMG(loading_text_up_png)};
        return true;
    case C::UploadEnd:
        out = {IMG(loading_text_up_end_png)};
        return true;
    case C::Unchanged:
        break;
    }
    return false;
}

// Normal and hover picture of a button family.
struct FamilyPictures {
    Picture normal, hover;
};

// Gives OnMouse both faces of a button in one lookup. For None it returns false without writing to
// out, so the caller must test the result before using the pictures.
bool bFamilyPictures(WEXA::ButtonFamily family, FamilyPictures& out) {
    using F = WEXA::ButtonFamily;
    switch (family) {
    case F::Cancel:
        out = {{IMG(button_c_png)}, {IMG(button_c_over_png)}};
        return true;
    case F::Quit:
        out = {{IMG(button_q_png)}, {IMG(button_q_over_png)}};
        return true;
    case F::Back:
        out = {{IMG(button_p_png)}, {IMG(button_p_over_png)}};
        return true;
    case F::Continue:
        out = {{IMG(button_n_png)}, {IMG(button_n_over_png)}};
        return true;
    case F::Download:
        out = {{IMG(button_d_png)}, {IMG(button_d_over_png)}};
        return true;
    case F::Agree:
        out = {{IMG(button_y_png)}, {IMG(button_y_over_png)}};
        return true;
    case F::TestAgain:
        out = {{IMG(button_rt_png)}, {IMG(button_rt_over_png)}};
        return true;
    case F::Report:
        out = {{IMG(button_r_png)}, {IMG(button_r_over_png)}};
        return true;
    case F::Setup:
        out = {{IMG(button_t_png)}, {IMG(button_t_over_png)}};
        return true;
    case F::Copyright:
        // One picture for both.
        out = {{IMG(OpenCR_out_png)}, {IMG(OpenCR_out_png)}};
        return true;
    case F::None:
        break;
    }
    return false;
}

// The places of the four result labels (the layout's sizes).
const wxRect kResultTimePlace(84, 347, 321, 17);
// These four repeat the rows of the same labels in AssignPosition; a change in one place needs the
// same change in the other, or a label jumps when its text is set.
const wxRect kResultSerialPlace(84, 362, 359, 24);
const wxRect kResultIspPlace(84, 377, 149, 24);
const wxRect kResultServerPlace(84, 390, 150, 25);
const wxRect kVersionPlace(188, 240, 300, 120);

// A portal text into the text box, shaped so that laying it out never holds
// the window's thread for long, whatever the portal sent.
void vSetPortalText(wxTextCtrl* box, const wxString& text, const char* who) {
    // Both the cut and the added breaks are reported by shown_text and traced here, with who
    // naming the calling handler, so a text that looks different from what the portal sent can be
    // explained from the log.
    const WEXA::ShownText shown = WEXA::shown_text(text);
    if (shown.cut) {
        vTrace(wxString::Format("[%s]text of %zu characters cut to %zu", who, shown.received,
                                WEXA::kShownTextLimit));
    }
    if (shown.breaks > 0) {
        vTrace(wxString::Format("[%s]%zu line breaks added to lines over %zu characters", who,
                                shown.breaks, WEXA::kShownLineLimit));
    }
    box->SetValue(shown.text);
}

// localtime_r fills the caller's own struct, whereas std::localtime returns a shared static buffer
// that a call on another thread could overwrite.
std::tm LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    return now;
}

} // namespace

// ---- Version, agreement, bulletin and copyright screens ----

void velmar_3Dialog::OnStateVerFail(wxCommandEvent& /*event*/) {
    // The order matters in the screen handlers: EnterState records the state being left,
    // DisableAllImg hides controls according to that recorded state, and only then are the new
    // controls shown. Hiding before EnterState would go by the wrong screen, and hiding last could
    // remove what was just put up.
    EnterState(STATE_VERFAIL);
    DisableAllImg();
    vPut(ImgTitle, IMG(text_unuse_png));
    vPut(ImgDownloadPage, IMG(Download_png));
    vPut(ImgBrandLogo, IMG(kov_png));
    // OnMouse reloads a button's picture from hover_family and the current state. The picture put
    // here has to belong to the same family, or the button changes its face after the pointer has
    // passed over it.
    vPutButton(ImgNext, IMG(button_d_png));
    vPutButton(ImgCancel, IMG(button_c_png));
    vRepaint(this);
}

void velmar_3Dialog::OnStateVerAlarm(wxCommandEvent& /*event*/) {
    EnterState(STATE_VERALARM);
    DisableAllImg();
    // The same controls as in OnStateVerFail with another title, plus one more button, because the
    // user may go on from here.
    vPut(ImgTitle, IMG(text_download_png));
    vPut(ImgDownloadPage, IMG(Download_png));
    vPut(ImgBrandLogo, IMG(kov_png));
    // Previous continues the test here.
    vPutButton(ImgPrevious, IMG(button_n_png));
    vPutButton(ImgNext, IMG(button_d_png));
    vPutButton(ImgCancel, IMG(button_c_png));
    vRepaint(this);
}

void velmar_3Dialog::OnStateAnnounce(wxCommandEvent& /*event*/) {
    // The state left is taken from EnterState's return value, read under the same lock that
    // changes it, so a state change on another thread cannot slip in between.
    const int32_t left = EnterState(STATE_ANNOUNCE);
    DisableAllImg();
    vTrace(wxIsMainThread() ? "[OnStateAnnounce] Main thread" : "[OnStateAnnounce] Other thread");
    MemoAnouncement->Clear();
    if (left == STATE_LICENSE) {
        // Back from the copyright screen, which replaced the background.
        WEXA::LoadImageJPG(ImgBackground, IMG(background_jpg));
        vRaiseShow(ImgBackground);
    }
    // Loaded again on each entry, since leaving this screen hides both logos. OnStateBulletin
    // depends on the picture loaded here.
    vPut(ImgAppLogo, IMG(applogo_png));
    vPut(ImgBrandLogo, IMG(kov_png));
    vPutButton(ImgCopyright, IMG(OpenCR_out_png));
    vPutAt(ImgPageTitle, IMG(text_use_png), wxRect(194, 18, 306, 32));
    vPutButton(ImgNext, IMG(button_y_png));
    vPutButton(ImgCancel, IMG(button_c_png));
    // An empty text empties the box, because SetValue replaces the whole content. The box is
    // filled first, then shown, then focused: GTK gives no focus to a hidden control.
    vSetPortalText(MemoAnouncement, gpCom->szAgreementShow, "OnStateAnnounce");
    vRaiseShow(MemoAnouncement);
    MemoAnouncement->SetFocus();
    vRepaint(MemoAnouncement);
    vRepaint(this);
}

void velmar_3Dialog::OnStateBulletin(wxCommandEvent& /*event*/) {
    EnterState(STATE_BULLETIN);
    DisableAllImg();
    // The title ends at x = 293 + 207 = 500, the same right edge as the agreement title with 194 +
    // 306. Both end at y = 50, just above the text box at 56.
    vPutAt(ImgPageTitle, IMG(text_bulletin_png), wxRect(293, 18, 207, 32));
    vPutButton(ImgNext, IMG(button_n_png));
    vPutButton(ImgCancel, IMG(button_c_png));
    // Only shown, not loaded: it relies on the picture OnStateAnnounce put into the control.
    // Leaving the agreement screen has just hidden it.
    vRaiseShow(ImgAppLogo);
    vSetPortalText(MemoAnouncement, gpCom->announcement, "OnStateBulletin");
    vRaiseShow(MemoAnouncement);
    MemoAnouncement->SetFocus();
    vRepaint(MemoAnouncement);
    vRepaint(this);
}

void velmar_3Dialog::OnStateLicense(wxCommandEvent& /*event*/) {
    EnterState(STATE_LICENSE);
    DisableAllImg();
    WEXA::LoadImagePNG(ImgBackground, IMG(copyright_png));
    // Meant to stay beneath the label and the button, so it is lowered where other pictures are
    // raised. Leaving this screen hides the background again, which is why OnStateAnnounce reloads
    // it.
    ImgBackground->Lower();
    ImgBackground->Show();
    // Cancel leads back to the agreement screen here.
    vPutButton(ImgCancel, IMG(button_p_png));
    labelVersion->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL,
                                 false, wxString::FromUTF8("微軟正黑體")));
    // Written as two lines in one label, so the fixed place must be tall enough for both in the
    // font set above.
    vSetLabelFixed(labelVersion,
                   "Ver " + gpCom->szAppVersionFull + "\nRelease Date:" + gpCom->szReleaseDate +
                       "\n",
                   kVersionPlace);
    labelVersion->Show();
    vRepaint(this);
}

// ---- Message box and focus timer ----

void velmar_3Dialog::OnMessageBox(MyMessageBoxEvent& event) {
    // Has to live until the box returns. wxMessageBox runs its own event loop, in which
    // TimerSetFocus goes on firing, and its handler holds back only while bModalRunning() is true.
    const ModalScope modal(*this);
    // One OK button and the information icon.
    wxMessageBox(event.szMessage, event.szCaption, wxOK | wxICON_INFORMATION, nullptr);
}

void velmar_3Dialog::OnTimerSetFocusTrigger(wxTimerEvent& /*event*/) {
    // Not while a modal dialog runs: the dialogs have no parent, and the
    // focus back in this window would raise it over them.
    if (bModalRunning()) {
        // The timer keeps running, so the focus returns at the first tick after the dialog has
        // closed.
        return;
    }
    // The text box carries the key handler of the hidden key sequences.
    MemoAnouncement->SetFocus();
}

// ---- Progress and analysis ----

void velmar_3Dialog::OnUpdateProgress(MyUpdateProgressEvent& event) {
    vTrace(wxIsMainThread() ? "[OnUpdateProgress] Main thread" : "[OnUpdateProgress] Other thread");
    vTrace(
        wxString::Format("[OnUpdateProgress]mode:%d, position:%d", event.iMode, event.iPosition));
    // All decisions for this event come from progress_step; the rest of the handler only applies
    // them. Unlike the screen handlers it neither enters a state nor hides anything, so it can run
    // many times on the same screen.
    const WEXA::ProgressStep step = WEXA::progress_step(event.iMode, event.iPosition);
    if (step.atStart) {
        Picture tip{};
        if (bTipPicture(step.tip, tip)) {
            vPut(ImgNotice, tip);
        }
        // Puts both controls back to zero, so a new phase does not begin with the full bar of the
        // one before. A barStep in the same event may replace these pictures at once.
        vPut(ImgProgressBar, kBar[0]);
        vPut(ImgProgressPercent, kPercent[0]);
    }
    vTrace("[OnUpdateProgress]progress:" + step.progressText);
    vTrace(wxString::Format("[OnUpdateProgress]position:%lld", static_cast<long long>(step.shown)));
    // A negative barStep means no new picture, and the current ones are just shown again. The
    // upper end is not tested here: progress_step must not return more than 10, the last index of
    // both tables.
    if (step.barStep >= 0) {
        vPut(ImgProgressBar, kBar[step.barStep]);
        vPut(ImgProgressPercent, kPercent[step.barStep]);
    } else {
        vRaiseShow(ImgProgressBar);
        vRaiseShow(ImgProgressPercent);
    }
    Picture caption{};
    if (bCaptionPicture(step.caption, caption)) {
        vPut(ImgProgressCaption, caption);
    } else {
        vRaiseShow(ImgProgressCaption);
    }
    vPutButton(ImgCancel, IMG(button_q_png));
}

void velmar_3Dialog::OnUpdateStatus(wxCommandEvent& /*event*/) {
    EnterState(STATE_UPDATESTATUS);
    DisableAllImg();
    vTrace(wxIsMainThread() ? "[OnUpdateStatus] Main thread" : "[OnUpdateStatus] Other thread");
    WEXA::LoadImageGIF(AnimTesting, IMG(applogo_testing_gif));
    vRaiseShow(AnimTesting);
    WEXA::LoadImagePNG(ImgAnalysis, IMG(text_analysis_png));
    ImgAnalysis->Move(152, 123);
    vRaiseShow(ImgAnalysis);
    // Hidden by name because DisableAllImg goes by the state left and some of its cases do not
    // touch these four. The casts give the braced list the single element type that the loop
    // needs.
    for (wxWindow* w :
         {static_cast<wxWindow*>(ImgProgressCaption), static_cast<wxWindow*>(ImgProgressBar),
          static_cast<wxWindow*>(ImgProgressPercent), static_cast<wxWindow*>(ImgNotice)}) {
        w->Hide();
    }
    vRepaint(this);
}

// ---- Result screen ----

void velmar_3Dialog::OnShowResult(wxCommandEvent& /*event*/) {
    vTrace("OnShowResult");
    EnterState(STATE_SHOWRESULT);
    DisableAllImg();
    vTrace("Load backImg");
    // Gives the text box the focus once a second, so its key handler keeps receiving keys.
    // OnDisableAllImg stops the timer when the result screen is left, and so does the destructor.
    TimerSetFocus.Start(1000, wxTIMER_CONTINUOUS);

    const WEXA::ReportResult& result = gpCom->gReport.stResult;
    if (WEXA::result_background_with_captions(result.flags)) {
        vPut(ImgBackground, IMG(background_finish1_png));
    } else {
        vPut(ImgBackground, IMG(background_finish2_png));
    }
    vPut(ImgDownlink, IMG(downlink_png));
    vPut(ImgUplink, IMG(uplink_png));
    vPutButton(ImgNext, IMG(button_rt_png));
    vPutButton(ImgCancel, IMG(button_q_png));

    // The figures are drawn once this handler has returned.
    vShowSpeedData();

    // Only the labels, the report button and the count depend on the report. The figures were
    // requested above, so they appear even when this returns early.
    if (!gpCom->gReport.bReportOK) {
        vTrace("bReportOK is false");
        vRepaint(this);
        return;
    }
    vTrace("bReportOK is true");
    const WEXA::ResultLabels labels = WEXA::result_labels(result, gpCom->GetUserIsp(), LocalNow());
    // The text and place members are references, so labels must stay a named variable that
    // outlives the loop; a temporary in its place would leave them dangling.
    const struct {
        wxStaticText* label;
        const WEXA::LabelText& text;
        const wxRect& place;
    } rows[] = {
        {labelResultSerial, labels.serial, kResultSerialPlace},
        {labelResultTime, labels.time, kResultTimePlace},
        {labelResultIsp, labels.isp, kResultIspPlace},
        {labelResultServer, labels.server, kResultServerPlace},
    };
    for (const auto& row : rows) {
        // A label without text is not shown and stays as DisableAllImg left it, instead of
        // appearing with its old content.
        if (row.text.set) {
            vSetLabelFixed(row.label, row.text.text, row.place);
            vRaiseShow(row.label);
        }
        if (row.label == labelResultSerial) {
            vTrace("[OnShowResult] after labelResultSerial show");
        }
    }

    if (WEXA::report_button_shown(result.result_url)) {
        WEXA::LoadImagePNG_BTN(ImgReport, IMG(button_r_png));
        // Shown first: GTK gives no focus to a hidden button.
        vRaiseShow(ImgReport);
        ImgReport->SetFocus();
    }

    // With tens 1 and ones 2 the pictures for 1 and 2 go side by side at x = 71 and x = 80. A
    // negative tens hides the left place, so a single digit has no leading zero. When panel is
    // false, none of the three controls is touched.
    const WEXA::HintCount count = WEXA::hint_count(result.cntenv);
    if (count.panel) {
        if (count.tens < 0) {
            ImgHintTens->Hide();
        } else {
            vPut(ImgHintTens, kHintDigit[count.tens]);
        }
        vPut(ImgHintOnes, kHintDigit[count.ones]);
        // Over the two digits; its transparent parts let them show.
        vPut(ImgHintPanel, IMG(hint_app3_png));
    }
    vRepaint(this);
}

// Changes the picture only; showing the control is left to the caller. A call from another thread,
// a digit outside 0 to 9 or a null control does nothing, which also keeps the table index in
// range.
void velmar_3Dialog::load_digit(int digit, wxStaticBitmap* control) {
    if (!wxIsMainThread()) {
        vTrace("[load_digit] Other thread, cannot update UI, return");
        return;
    }
    vTrace("[load_digit] Main thread");
    if (digit < 0 || digit > 9 || control == nullptr) {
        return;
    }
    WEXA::LoadImagePNG(control, kDigit[digit].data, kDigit[digit].len);
}

// Draws one row, either as a number or as dashes. Both rows share this code and differ only in the
// controls and the speed chosen at the top.
void velmar_3Dialog::vDrawFigureRow(bool download, bool asNumber) {
    const WEXA::FigureRow row = download ? WEXA::FigureRow::Download : WEXA::FigureRow::Upload;
    // The order must match the place constants, from kThousands to kDecimal2, because the digits
    // and the dashes are addressed by these indexes.
    wxStaticBitmap* const places[WEXA::kFigurePlaces] = {
        download ? ImgDLDigit1000 : ImgULDigit1000, download ? ImgDLDigit100 : ImgULDigit100,
        download ? ImgDLDigit10 : ImgULDigit10,     download ? ImgDLDigit1 : ImgULDigit1,
        download ? ImgDLDecimal1 : ImgULDecimal1,   download ? ImgDLDecimal2 : ImgULDecimal2};
    wxStaticBitmap* const point = download ? ImgDLPoint : ImgULPoint;
    wxStaticBitmap* const unit = download ? ImgDLUnit : ImgULUnit;
    // A reference on purpose of the write-back below: drawing a number changes the speed kept in
    // gpCom.
    double& speed = download ? gpCom->DL_FTP_speed : gpCom->UL_FTP_speed;

    // When no number is wanted, this stays default-constructed and must count as not drawable,
    // which leads to the dashes below.
    WEXA::SpeedFigure figure;
    if (asNumber) {
        figure = WEXA::speed_figure(speed);
        if (!figure.drawable) {
            vTrace(wxString::Format("[OnShowSpeedData] %s speed %f cannot be drawn, dashes instead",
                                    download ? "DL" : "UL", speed));
        }
    }
    if (!figure.drawable) {
        // Hides the thousands, hundreds and tens, so the row reads as one dash, the point and two
        // dashes, followed by the unit from dash_unit.
        for (int i = WEXA::kThousands; i < WEXA::kOnes; ++i) {
            places[i]->Hide();
        }
        vPut(places[WEXA::kOnes], IMG(dash_png));
        vPut(point, IMG(point_png));
        vPut(places[WEXA::kDecimal1], IMG(dash_png));
        vPut(places[WEXA::kDecimal2], IMG(dash_png));
        vPut(unit, UnitPicture(WEXA::dash_unit(row)));
        return;
    }
    // Replaces the measured value with the one speed_figure returned, so later readers of gpCom,
    // including the next drawing, start from that value.
    speed = figure.stored;
    vPut(unit, UnitPicture(figure.unit));
    for (int i = 0; i < WEXA::kFigurePlaces; ++i) {
        const int digit = figure.digits[static_cast<size_t>(i)];
        // A negative digit marks an unused place. Digits -1, 1, 2, 3, 4, 5 hide the thousands and
        // show 123.45.
        if (digit < 0) {
            places[i]->Hide();
            continue;
        }
        load_digit(digit, places[i]);
        vRaiseShow(places[i]);
        // The point is tied to the ones digit, so it is drawn once for each number and would be
        // missing if that place were negative.
        if (i == WEXA::kOnes) {
            vPut(point, IMG(point_png));
        }
    }
}

void velmar_3Dialog::OnShowSpeedData(wxCommandEvent& /*event*/) {
    if (!wxIsMainThread()) {
        vTrace("[OnShowSpeedData] Other thread, cannot update UI, return");
        return;
    }
    vTrace("[OnShowSpeedData] Main thread");
    // Also brings up the two captions, which vDrawFigureRow does not handle. Digit places a row
    // does not need are hidden again when it is drawn.
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             ImgDLDigit1000, ImgDLDigit100, ImgDLDigit10, ImgDLDigit1, ImgDLPoint, ImgDLDecimal1,
             ImgDLDecimal2, ImgDLUnit, ImgULDigit1000, ImgULDigit100, ImgULDigit10, ImgULDigit1,
             ImgULPoint, ImgULDecimal1, ImgULDecimal2, ImgULUnit, ImgDownlink, ImgUplink}) {
        w->Show();
    }
    vTrace(gpCom->bDLValid ? "***Show DL Data" : "***HIDE DL Data");
    vTrace(gpCom->bULValid ? "***Show UL Data" : "***HIDE UL Data");
    // Must be stored before the two calls below, which pass it to row_as_number together with each
    // direction's valid flag.
    gpCom->iResultHide = WEXA::result_hide_value(gpCom->gReport.stResult.Result_Hide);
    vTrace(wxString::Format("ResultHide: %d", gpCom->iResultHide));
    // A row that may not be shown as a number still appears, drawn with dashes; this holds even
    // where the trace line says HIDE.
    vDrawFigureRow(
        true, WEXA::row_as_number(WEXA::FigureRow::Download, gpCom->iResultHide, gpCom->bDLValid));
    vDrawFigureRow(
        false, WEXA::row_as_number(WEXA::FigureRow::Upload, gpCom->iResultHide, gpCom->bULValid));
}

// ---- Hover pictures ----

void velmar_3Dialog::OnMouse(wxMouseEvent& event) {
    // Lets the event travel on, so the button's own handling of the pointer still runs after this
    // one.
    event.Skip();
    auto* button = dynamic_cast<wxBitmapButton*>(event.GetEventObject());
    if (button == nullptr || !(event.Entering() || event.Leaving())) {
        return;
    }
    const long id = button->GetId();
    // Left without a value because each branch below either sets it or returns.
    WEXA::ImageButton which;
    if (id == ID_BITMAPBUTTON_ImgPrevious) {
        which = WEXA::ImageButton::Previous;
    } else if (id == ID_BITMAPBUTTON_ImgNext) {
        which = WEXA::ImageButton::Next;
    } else if (id == ID_BITMAPBUTTON_ImgCancel) {
        which = WEXA::ImageButton::Cancel;
    } else if (id == ID_BITMAPBUTTON_ImgReport) {
        which = WEXA::ImageButton::Report;
    } else if (id == ID_BITMAPBUTTON_ImgCopyright) {
        which = WEXA::ImageButton::Copyright;
    } else {
        return;
    }
    const bool entering = event.Entering();
    // Done before the family lookup, so the cursor changes even for a button that has no hover
    // picture in this state. Leaving puts the arrow back.
    wxSetCursor(wxCursor(entering ? wxCURSOR_HAND : wxCURSOR_ARROW));
    FamilyPictures pictures{};
    if (!bFamilyPictures(WEXA::hover_family(which, GetState()), pictures)) {
        return;
    }
    const Picture& p = entering ? pictures.hover : pictures.normal;
    WEXA::LoadImagePNG_BTN(button, p.data, p.len);
    button->Show();
}

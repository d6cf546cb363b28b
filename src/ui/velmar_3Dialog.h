// The program's only window. Most of the program's operations are members of
// this class; each subsystem declares its own members in a fragment included
// inside the class body and defines them in its own sources.
#pragma once

#include <wx/animate.h>
#include <wx/bmpbuttn.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <mutex>

#include "gCommon.h"
#include "ui/velmar_events.h"

class velmar_3Dialog : public wxDialog {
public:
    velmar_3Dialog(wxWindow* parent, int id);
    ~velmar_3Dialog() override;

    // Button identifiers, taken from the toolkit's counter at start-up.
    static const long ID_BITMAPBUTTON_ImgPrevious;
    static const long ID_BITMAPBUTTON_ImgNext;
    static const long ID_BITMAPBUTTON_ImgCancel;
    static const long ID_BITMAPBUTTON_ImgReport;
    static const long ID_BITMAPBUTTON_ImgCopyright;

    // Number of active network interfaces, asked at construction. Tests
    // replace it; by default it is the inspection's own count.
    static std::function<int()> fnCountNicActive;

    // ---- Posters: callable from any thread, each queues one event. ----
    void UpdateProgress(int32_t mode, int32_t position);
    void CallMessageBox(wxString caption, wxString message);
    void vUpdateStatus();
    void showresult();
    void vShowSpeedData();
    void DisableAllImgByEvent();
    void vStateAnnounce();
    void vStateVerFail();
    void vStateVerAlarm();
    void vStateBulletin();
    void vStateLicense();

    // Queues a heap event on the window unless the window is going away;
    // takes ownership of the event either way. Returns whether it was queued.
    bool bQueueToWindow(wxEvent* event);
    // Builds and queues a command or thread event carrying a text.
    bool bQueueCommand(wxEventType type, int id, const wxString& text);
    bool bQueueThread(wxEventType type, int id, const wxString& text);

    // ---- State pair, changed under one lock. ----
    int32_t GetState() const;
    int32_t GetPrevState() const;
    // A screen change: the previous state takes the current one, then the
    // current one becomes `state`. Returns the state that was left.
    int32_t EnterState(int32_t state);
    void SetStatePair(int32_t state, int32_t prevState);

    // ---- Layout and screen changes (main thread only). ----
    void loadbitmap();
    void AssignPosition();
    void DisableAllImg();
    void connect_mouseevent();
    void connectKeyDownEvent(wxWindow* window);
    void link_ad();

    // Error exits; callable from any thread (carried out on the main thread).
    void show_error_and_exit(uint8_t code);
    void vCloseApp();
    // True when construction ended in an error exit: the window must not be
    // run then.
    bool bEndedAtConstruction() const { return bEndedInCtor; }

    // ---- Handlers bound by the constructor. ----
    void OnEraseBackground(wxEraseEvent& event);
    void OnDNSResolveFinish(wxCommandEvent& event);
    void OnDisableAllImg(wxThreadEvent& event);
    void OnButton1Click(wxCommandEvent& event);
    void OnButton2Click(wxCommandEvent& event);

    // Screens and handlers of the test sequence, progress, result and keys.
    void TestInit();
    void vLoadParaFile();
    void OnUpdateProgress(MyUpdateProgressEvent& event);
    void OnUpdateStatus(wxCommandEvent& event);
    void OnShowResult(wxCommandEvent& event);
    void OnShowSpeedData(wxCommandEvent& event);
    void OnMessageBox(MyMessageBoxEvent& event);
    void OnTimerSetFocusTrigger(wxTimerEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnStateVerFail(wxCommandEvent& event);
    void OnStateVerAlarm(wxCommandEvent& event);
    void OnStateAnnounce(wxCommandEvent& event);
    void OnStateBulletin(wxCommandEvent& event);
    void OnStateLicense(wxCommandEvent& event);
    void OnImgPreviousClick(wxCommandEvent& event);
    void OnImgNextClick(wxCommandEvent& event);
    void OnImgCancelClick(wxCommandEvent& event);
    void OnImgReportClick(wxCommandEvent& event);
    void OnImgCopyrightClick(wxCommandEvent& event);

    // ---- Controls, in the order they are stacked (bottom first). ----
    wxStaticBitmap* ImgBackground = nullptr;
    wxStaticBitmap* ImgProgressPercent = nullptr;
    wxStaticBitmap* ImgProgressBar = nullptr;
    wxStaticBitmap* ImgProgressCaption = nullptr;
    wxStaticBitmap* ImgConnecting = nullptr;
    wxStaticBitmap* ImgTitle = nullptr;
    wxStaticBitmap* ImgBrandLogo = nullptr;
    wxStaticBitmap* ImgAppLogo = nullptr;
    wxStaticBitmap* ImgDownlink = nullptr;
    wxStaticBitmap* ImgDLDigit1000 = nullptr;
    wxStaticBitmap* ImgDLDigit100 = nullptr;
    wxStaticBitmap* ImgDLDigit10 = nullptr;
    wxStaticBitmap* ImgDLDigit1 = nullptr;
    wxStaticBitmap* ImgDLPoint = nullptr;
    wxStaticBitmap* ImgDLDecimal1 = nullptr;
    wxStaticBitmap* ImgDLDecimal2 = nullptr;
    wxStaticBitmap* ImgDLUnit = nullptr;
    wxStaticBitmap* ImgUplink = nullptr;
    wxStaticBitmap* ImgULDigit1000 = nullptr;
    wxStaticBitmap* ImgULDigit100 = nullptr;
    wxStaticBitmap* ImgULDigit10 = nullptr;
    wxStaticBitmap* ImgULDigit1 = nullptr;
    wxStaticBitmap* ImgULPoint = nullptr;
    wxStaticBitmap* ImgULDecimal1 = nullptr;
    wxStaticBitmap* ImgULDecimal2 = nullptr;
    wxStaticBitmap* ImgULUnit = nullptr;
    wxStaticBitmap* ImgNotice = nullptr;
    wxStaticBitmap* ImgHintPanel = nullptr;
    wxStaticBitmap* ImgHintOnes = nullptr;
    wxStaticBitmap* ImgHintTens = nullptr;
    wxStaticBitmap* ImgPageTitle = nullptr;
    wxStaticBitmap* ImgDownloadPage = nullptr;
    wxStaticBitmap* ImgAnalysis = nullptr;
    wxStaticText* labelResultSerial = nullptr;
    wxStaticText* labelResultTime = nullptr;
    wxStaticText* labelResultIsp = nullptr;
    wxStaticText* labelResultServer = nullptr;
    wxStaticText* labelVersion = nullptr;
    wxTextCtrl* MemoAnouncement = nullptr;
    wxAnimationCtrl* AnimLoading = nullptr;
    wxAnimationCtrl* AnimTesting = nullptr;
    wxBitmapButton* ImgPrevious = nullptr;
    wxBitmapButton* ImgNext = nullptr;
    wxBitmapButton* ImgCancel = nullptr;
    wxBitmapButton* ImgReport = nullptr;
    wxBitmapButton* ImgCopyright = nullptr;

    wxTimer TimerSetFocus;
    wxLog* pLogStream = nullptr;
    int iPrevKeyCode = 0;

    // ---- Hidden keys (ui/keys.cpp). ----
    // R then Home: runs the hidden action; called by OnKeyDown only.
    void chkExtKey(int keyCode);
    // The ticket-code dialog on the agreement screen, the QR dialog on the
    // result screen, nothing elsewhere. Opens them modally.
    void vHiddenKeyAction();

    // ---- Members of the other subsystems. ----
#include "measure/window/dialog_ftp.inc"
#include "measure/window/dialog_inspect.inc"
#include "flow/window/dialog_flow.inc"
#include "ui/dialog_ui.inc"

private:
    void vCreateLabelsAndMemo();
    void vCreateAnimations();
    void vBindHandlers();
    void vHideForState(int32_t prevState);
    void vRealiseMemoOnce();
    void OnFirstShow(wxShowEvent& event);
    void vDoErrorExit(uint8_t code);

    mutable std::mutex mtxState;
    int32_t iState = STATE_INITIAL;
    int32_t iPrevState = STATE_INITIAL;

    bool bConstructing = true;
    bool bEndedInCtor = false;
    bool bMemoRealised = false;

    wxDECLARE_EVENT_TABLE();
};

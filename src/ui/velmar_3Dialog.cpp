// The main window: construction, controls, fixed layout, bindings and the
// hiding rule of screen changes.
#include "ui/velmar_3Dialog.h"

#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <gtk/gtk.h>

#include <iostream>
#include <type_traits>

#include "imageload.h"
#include "images.h"
#include "tracelog.h"
#include "ui/post_gate.h"
#include "ui/single_instance.h"
#include "wexa_codec.h"
#include "wexa_tables.h"
#include "flow/run_work.h"
#include "flow/run_sequence.h"
#include "measure/inspect.h"

wxBEGIN_EVENT_TABLE(velmar_3Dialog, wxDialog) wxEND_EVENT_TABLE()

    namespace {

    const wchar_t* const kTitle = L"Zendro測速軟體 VELMAR";

    // A closing window waits this long for its workers before it goes; each of
    // their waits is cut short by the closing, so they end well within it.
    constexpr std::chrono::milliseconds kWorkerDrain{2000};

    // GTK draws a grey frame around a button under the pointer; the image
    // buttons carry their own hover pictures, so the frame goes.
    void vInstallButtonCss() {
        static bool installed = false;
        if (installed) {
            return;
        }
        GdkScreen* screen = gdk_screen_get_default();
        if (screen == nullptr) {
            return;
        }
        GtkCssProvider* provider = gtk_css_provider_new();
        const char* css =
            "button.velmar-imgbtn, button.velmar-imgbtn:hover, button.velmar-imgbtn:active,"
            " button.velmar-imgbtn:focus, button.velmar-imgbtn:checked {"
            " border: none; border-radius: 0; background: none; box-shadow: none;"
            " outline: none; padding: 0; margin: 0; min-width: 0; min-height: 0;"
            " -gtk-icon-effect: none; -gtk-icon-shadow: none; }";
        gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
        installed = true;
    }

    void vMarkImageButton(wxBitmapButton * button) {
        GtkWidget* widget = button->GetHandle();
        if (widget != nullptr) {
            gtk_style_context_add_class(gtk_widget_get_style_context(widget), "velmar-imgbtn");
        }
    }

    void vHide(wxWindow * w) {
        if (w != nullptr) {
            w->Hide();
        }
    }

} // namespace

std::function<void(velmar_3Dialog&)> velmar_3Dialog::fnStartRun = [](velmar_3Dialog& dialog) {
    dialog.TestInit();
};

velmar_3Dialog::velmar_3Dialog(wxWindow* parent, int /*id*/) : wxDialog() {
    // The run's work first: the members that hand over to it may be called
    // on any thread once the window exists.
    runWork = fnMakeWork(*this);

    // Trace lines go to standard error from here on.
    WEXA::vInstallTrace();
    pLogStream = wxLog::GetActiveTarget();

    // The window itself; its identifier is always -1.
    Create(parent, wxID_ANY, wxGetTranslation(wxString(kTitle)), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFULL_REPAINT_ON_RESIZE, "wxID_ANY");
    SetClientSize(520, 420);
    Bind(wxEVT_ERASE_BACKGROUND, &velmar_3Dialog::OnEraseBackground, this);
    Bind(wxEVT_KEY_DOWN, &velmar_3Dialog::OnKeyDown, this);
    Bind(wxEVT_CLOSE_WINDOW, &velmar_3Dialog::OnCloseWindow, this);
    SetTitle(wxString(kTitle));
    // No resize border; also keep the window manager from offering one.
    SetSizeHints(GetSize(), GetSize());

    // Events may be queued from here on; handlers are bound below before
    // the event loop runs.
    velmar_ui_detail::vOpenPostGate(this);

    WEXA::gpCom->CStartAppSetting();

    // No active interface: error exit 8, and nothing else is built.
    if (WEXA::iCountNicActive() == 0) {
        WEXA::gpCom->iAppErrCode = 8;
        show_error_and_exit(8);
        return;
    }

    // The parameter file may switch the automatic mode on.
    WEXA::gpCom->AutoTest = false;
    vLoadParaFile();

    // All controls, in their stacking order (see loadbitmap).
    loadbitmap();

    TimerSetFocus.Bind(wxEVT_TIMER, &velmar_3Dialog::OnTimerSetFocusTrigger, this);
    vBindHandlers();
    connect_mouseevent();
    Bind(wxEVT_THREAD_GETSYSTEMINFOBYCMD, &velmar_3Dialog::OnGetSystemInfoByCmd, this);
    connectKeyDownEvent(this);
    Bind(wxEVT_SHOW, &velmar_3Dialog::OnFirstShow, this);

    SetStatePair(STATE_INITIAL, STATE_INITIAL);
    bConstructing = false;
    fnStartRun(*this);
}

velmar_3Dialog::~velmar_3Dialog() {
    // No worker may queue to a window being destroyed, nor use its members
    // after it: the program ends before destroying the window under a live
    // worker, elsewhere the workers get a bounded time to return.
    vBeginClosing();
    velmar_ui_detail::vClosePostGate(this);
    TimerSetFocus.Stop();
    if (!workers->bWaitIdle(kWorkerDrain)) {
        WEXA::gpCom->vSavelog(
            wxString::Format("[~velmar_3Dialog] %d workers still running", workers->iLive()));
    }

    // The instance lock goes, so a new instance may start.
    vReleaseInstanceChecker();

    // Detach the trace target and delete it: workers write through their own
    // target (vTraceAttachThread) or leave their records for the main thread,
    // so none can be inside this one. Without a target a later log call must
    // not conjure up a GUI log window that would block the exit.
    WEXA::vFlushTrace();
    if (wxLog::GetActiveTarget() == pLogStream) {
        delete wxLog::SetActiveTarget(nullptr);
    }
    wxLog::DontCreateOnDemand();
    pLogStream = nullptr;
}

// ---- State pair ----

int32_t velmar_3Dialog::GetState() const {
    std::lock_guard<std::mutex> lock(mtxState);
    return iState;
}

int32_t velmar_3Dialog::GetPrevState() const {
    std::lock_guard<std::mutex> lock(mtxState);
    return iPrevState;
}

int32_t velmar_3Dialog::EnterState(int32_t state) {
    int32_t left = 0;
    {
        std::lock_guard<std::mutex> lock(mtxState);
        left = iState;
        iPrevState = iState;
        iState = state;
    }
    workers->vNotify();
    return left;
}

void velmar_3Dialog::SetStatePair(int32_t state, int32_t prevState) {
    {
        std::lock_guard<std::mutex> lock(mtxState);
        iState = state;
        iPrevState = prevState;
    }
    workers->vNotify();
}

bool velmar_3Dialog::bWaitForState(int32_t state, std::chrono::milliseconds limit) {
    return workers->bWaitUntil([this, state] { return GetState() == state; }, limit);
}

// ---- Worker threads ----

bool velmar_3Dialog::StartStep(const char* /*name*/, std::function<void()> body) {
    return workers->bStartDetached(std::move(body));
}

bool velmar_3Dialog::bClosing() const {
    return workers->bClosing();
}

void velmar_3Dialog::vBeginClosing() {
    workers->vBeginClosing();
}

int velmar_3Dialog::iLiveWorkers() const {
    return workers->iLive();
}

void velmar_3Dialog::OnCloseWindow(wxCloseEvent& event) {
    vBeginClosing();
    // The dialog's own handling ends the modal loop.
    event.Skip();
}

// ---- Controls ----

void velmar_3Dialog::vCreateLabelsAndMemo() {
    auto label = [this]() {
        return new wxStaticText(this, wxID_ANY, wxGetTranslation("Label"), wxDefaultPosition,
                                wxDefaultSize, 0, "");
    };
    labelResultSerial = label();
    labelResultTime = label();
    labelResultIsp = label();
    labelResultServer = label();
    labelVersion = label();
    MemoAnouncement = new wxTextCtrl(this, wxID_ANY, wxGetTranslation("Text"), wxDefaultPosition,
                                     wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL,
                                     wxDefaultValidator, "ID_TEXTCTRL_MemoAnouncement");
}

void velmar_3Dialog::vCreateAnimations() {
    AnimLoading = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition,
                                      wxDefaultSize, wxAC_DEFAULT_STYLE, "animationctrl");
    AnimTesting = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition,
                                      wxDefaultSize, wxAC_DEFAULT_STYLE, "animationctrl");
}

// On GTK overlapping children are drawn in creation order and Raise/Lower
// do not change it, so every control is created here in the one order that
// suits all screens: the background at the bottom, then the pictures (the
// hint digits over their panel), the labels and the text box, the
// animations, and the buttons on top.
void velmar_3Dialog::loadbitmap() {
    auto picture = [this](long style = wxBORDER_NONE) {
        return new wxStaticBitmap(this, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxDefaultSize,
                                  style, "");
    };
    ImgBackground = picture(0);
    ImgProgressPercent = picture();
    ImgProgressBar = picture();
    ImgProgressCaption = picture();
    ImgConnecting = picture();
    ImgTitle = picture();
    ImgBrandLogo = picture();
    ImgAppLogo = picture();
    ImgDownlink = picture();
    ImgDLDigit1000 = picture();
    ImgDLDigit100 = picture();
    ImgDLDigit10 = picture();
    ImgDLDigit1 = picture();
    ImgDLPoint = picture();
    ImgDLDecimal1 = picture();
    ImgDLDecimal2 = picture();
    ImgDLUnit = picture();
    ImgUplink = picture();
    ImgULDigit1000 = picture();
    ImgULDigit100 = picture();
    ImgULDigit10 = picture();
    ImgULDigit1 = picture();
    ImgULPoint = picture();
    ImgULDecimal1 = picture();
    ImgULDecimal2 = picture();
    ImgULUnit = picture();
    ImgNotice = picture();
    ImgHintPanel = picture();
    ImgHintOnes = picture();
    ImgHintTens = picture();
    ImgPageTitle = picture();
    ImgDownloadPage = picture();
    ImgAnalysis = picture();

    vCreateLabelsAndMemo();
    vCreateAnimations();

    vInstallButtonCss();
    auto button = [this](long id, const char* name) {
        auto* b = new wxBitmapButton(this, static_cast<wxWindowID>(id), wxNullBitmap,
                                     wxDefaultPosition, wxSize(24, 24),
                                     wxBU_AUTODRAW | wxBORDER_NONE, wxDefaultValidator, name);
        vMarkImageButton(b);
        return b;
    };
    ImgPrevious = button(ID_BITMAPBUTTON_ImgPrevious, "ID_BITMAPBUTTON_ImgPrevious");
    ImgNext = button(ID_BITMAPBUTTON_ImgNext, "ID_BITMAPBUTTON_ImgNext");
    ImgCancel = button(ID_BITMAPBUTTON_ImgCancel, "ID_BITMAPBUTTON_ImgCancel");
    ImgReport = button(ID_BITMAPBUTTON_ImgReport, "ID_BITMAPBUTTON_ImgReport");
    ImgCopyright = button(ID_BITMAPBUTTON_ImgCopyright, "ID_BITMAPBUTTON_ImgCopyright");
}

void velmar_3Dialog::AssignPosition() {
    struct Place {
        wxWindow* w;
        int x, y, width, height;
    };
    const Place places[] = {
        {ImgBackground, 0, 0, 520, 420},
        {MemoAnouncement, 17, 56, 490, 280},
        {ImgAppLogo, 0, 0, 180, 50},
        {ImgBrandLogo, 10, 375, 135, 41},
        {labelVersion, 240, 160, -1, -1},
        {ImgPrevious, 190, 375, 91, 41},
        {ImgNext, 310, 375, 100, 41},
        {ImgCancel, 420, 375, 97, 41},
        {ImgCopyright, 400, 350, 114, 25},
        {AnimLoading, 101, 172, 57, 57},
        {ImgTitle, 0, 56, 520, 49},
        {ImgConnecting, 152, 180, 284, 41},
        {AnimTesting, 213, 180, 105, 105},
        {ImgProgressCaption, 15, 320, 193, 25},
        {ImgProgressBar, 15, 340, 482, 33},
        {ImgProgressPercent, 440, 320, 59, 33},
        {ImgAnalysis, 152, 123, 241, 40},
        {ImgDownlink, 0, 56, 256, 26},
        {ImgDLDigit1000, 24, 88, 34, 55},
        {ImgDLDigit100, 59, 88, 34, 55},
        {ImgDLDigit10, 94, 88, 34, 55},
        {ImgDLDigit1, 129, 88, 34, 55},
        {ImgDLPoint, 164, 128, 17, 14},
        {ImgDLDecimal1, 179, 88, 34, 55},
        {ImgDLDecimal2, 214, 88, 34, 55},
        {ImgDLUnit, 260, 118, 75, 32},
        {ImgUplink, 0, 160, 200, 26},
        {ImgULDigit1000, 24, 192, 34, 55},
        {ImgULDigit100, 59, 192, 34, 55},
        {ImgULDigit10, 94, 192, 34, 55},
        {ImgULDigit1, 129, 192, 34, 55},
        {ImgULPoint, 164, 232, 17, 15},
        {ImgULDecimal1, 179, 192, 34, 55},
        {ImgULDecimal2, 214, 192, 34, 55},
        {ImgULUnit, 260, 224, 75, 32},
        {ImgReport, 94, 286, 200, 32},
        {ImgNotice, 0, 0, 303, 282},
        {ImgHintPanel, 0, 0, 250, 79},
        {ImgHintOnes, 80, 253, 7, 11},
        {ImgHintTens, 71, 253, 7, 11},
        {ImgDownloadPage, 72, 146, 169, 82},
        {labelResultTime, 84, 347, 321, 17},
        {labelResultSerial, 84, 362, 359, 24},
        {labelResultIsp, 84, 377, 149, 24},
        {labelResultServer, 84, 390, 150, 25},
    };
    for (const Place& p : places) {
        if (p.w == nullptr) {
            continue;
        }
        if (p.width < 0) {
            p.w->Move(p.x, p.y);
        } else {
            p.w->SetSize(p.x, p.y, p.width, p.height);
        }
    }
    for (wxWindow* w :
         {static_cast<wxWindow*>(ImgProgressBar), static_cast<wxWindow*>(ImgProgressPercent),
          static_cast<wxWindow*>(labelResultTime), static_cast<wxWindow*>(labelResultSerial),
          static_cast<wxWindow*>(labelResultIsp), static_cast<wxWindow*>(labelResultServer)}) {
        vHide(w);
    }
    Refresh(true);
    Update();
}

void velmar_3Dialog::vHideForState(int32_t prevState) {
    switch (prevState) {
    case STATE_ANNOUNCE:
        for (wxWindow* w : std::initializer_list<wxWindow*>{
                 MemoAnouncement, ImgPrevious, ImgNext, ImgPageTitle, ImgCopyright, ImgBrandLogo,
                 ImgAppLogo, ImgAnalysis}) {
            vHide(w);
        }
        break;
    case STATE_TEST:
        for (wxWindow* w : std::initializer_list<wxWindow*>{ImgProgressBar, ImgProgressPercent,
                                                            ImgNotice, ImgProgressCaption}) {
            vHide(w);
        }
        break;
    case STATE_LICENSE:
        vHide(ImgBackground);
        vHide(labelVersion);
        break;
    case STATE_TESTINIT:
        vHide(AnimLoading);
        vHide(ImgConnecting);
        break;
    default:
        // Every control but the background, which the next screen reloads.
        for (wxWindow* w : GetChildren()) {
            if (w != ImgBackground) {
                w->Hide();
            }
        }
        break;
    }
}

void velmar_3Dialog::DisableAllImg() {
    if (!wxIsMainThread()) {
        WEXA::gpCom->vSavelog("[DisableAllImg] Other thread, cannot update UI, return");
        return;
    }
    WEXA::gpCom->vSavelog("[DisableAllImg] Main thread");
    vHideForState(GetPrevState());
}

void velmar_3Dialog::OnDisableAllImg(wxThreadEvent& /*event*/) {
    WEXA::gpCom->vSavelog("[OnDisableAllImg]");
    if (!wxIsMainThread()) {
        WEXA::gpCom->vSavelog("[OnDisableAllImg] Other thread, cannot update UI, return");
        return;
    }
    WEXA::gpCom->vSavelog("[OnDisableAllImg] Main thread");
    // The previous state as it is now, not as it was when the event was queued.
    const int32_t prev = GetPrevState();
    if (prev != STATE_SHOWRESULT) {
        vHideForState(prev);
        return;
    }
    if (TimerSetFocus.IsRunning()) {
        TimerSetFocus.Stop();
    }
    // Only the result controls: background, logos, Cancel, the progress
    // controls and the text box stay as they are.
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             ImgDLDigit1000,  ImgDLDigit100,  ImgDLDigit10,     ImgDLDigit1,    ImgDLPoint,
             ImgDLDecimal1,   ImgDLDecimal2,  ImgDLUnit,        ImgULDigit1000, ImgULDigit100,
             ImgULDigit10,    ImgULDigit1,    ImgULPoint,       ImgULDecimal1,  ImgULDecimal2,
             ImgULUnit,       ImgDownlink,    ImgUplink,        ImgReport,      AnimLoading,
             ImgConnecting,   ImgNotice,      ImgHintPanel,     ImgHintOnes,    ImgHintTens,
             ImgAnalysis,     AnimTesting,    ImgPrevious,      ImgNext,        labelResultSerial,
             labelResultTime, labelResultIsp, labelResultServer}) {
        vHide(w);
    }
}

void velmar_3Dialog::vShowConnecting() {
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
    WEXA::gpCom->vSavelog("after loading background");
}

// ---- Bindings ----

void velmar_3Dialog::vBindHandlers() {
    Bind(wxEVT_COMMAND_DNSRESOLVE_COMPLETED, &velmar_3Dialog::OnDNSResolveFinish, this);
    Bind(wxEVT_COMMAND_UPDATEPROGRESS, &velmar_3Dialog::OnUpdateProgress, this);
    Bind(wxEVT_COMMAND_STATE_VERFAIL, &velmar_3Dialog::OnStateVerFail, this);
    Bind(wxEVT_COMMAND_STATE_VERALARM, &velmar_3Dialog::OnStateVerAlarm, this);
    Bind(wxEVT_COMMAND_STATE_ANNOUNCE, &velmar_3Dialog::OnStateAnnounce, this);
    Bind(wxEVT_COMMAND_STATE_BULLETIN, &velmar_3Dialog::OnStateBulletin, this);
    Bind(wxEVT_COMMAND_STATE_LICENSE, &velmar_3Dialog::OnStateLicense, this);
    Bind(wxEVT_COMMAND_UPDATESTATUS, &velmar_3Dialog::OnUpdateStatus, this);
    Bind(wxEVT_COMMAND_SHOWSPEEDDATA, &velmar_3Dialog::OnShowSpeedData, this);
    Bind(wxEVT_COMMAND_SHOWRESULT, &velmar_3Dialog::OnShowResult, this);
    Bind(wxEVT_MY_MESSAGEBOX, &velmar_3Dialog::OnMessageBox, this);
    Bind(wxEVT_THREAD_DISABLEIMG, &velmar_3Dialog::OnDisableAllImg, this);
}

void velmar_3Dialog::connect_mouseevent() {
    struct ButtonBinding {
        wxBitmapButton* button;
        void (velmar_3Dialog::*click)(wxCommandEvent&);
    };
    const ButtonBinding bindings[] = {
        {ImgPrevious, &velmar_3Dialog::OnImgPreviousClick},
        {ImgNext, &velmar_3Dialog::OnImgNextClick},
        {ImgCancel, &velmar_3Dialog::OnImgCancelClick},
        {ImgReport, &velmar_3Dialog::OnImgReportClick},
        {ImgCopyright, &velmar_3Dialog::OnImgCopyrightClick},
    };
    for (const ButtonBinding& b : bindings) {
        b.button->Bind(wxEVT_ENTER_WINDOW, &velmar_3Dialog::OnMouse, this);
        b.button->Bind(wxEVT_LEAVE_WINDOW, &velmar_3Dialog::OnMouse, this);
        b.button->Bind(wxEVT_BUTTON, b.click, this);
    }
}

void velmar_3Dialog::connectKeyDownEvent(wxWindow* window) {
    if (window == nullptr) {
        return;
    }
    window->Bind(wxEVT_KEY_DOWN, &velmar_3Dialog::OnKeyDown, this);
    for (wxWindow* child : window->GetChildren()) {
        connectKeyDownEvent(child);
    }
}

// ---- Small handlers ----

void velmar_3Dialog::OnEraseBackground(wxEraseEvent& /*event*/) {
    // Nothing: the pictures cover the whole client area.
}

void velmar_3Dialog::OnDNSResolveFinish(wxCommandEvent& /*event*/) {}

void velmar_3Dialog::link_ad() {}

void velmar_3Dialog::OnButton2Click(wxCommandEvent& /*event*/) {}

void velmar_3Dialog::OnButton1Click(wxCommandEvent& /*event*/) {
    wxStreamToTextRedirector redirect(MemoAnouncement);
    if (WEXA::iCountNicActive() == 0) {
        Close(false);
        return;
    }
    std::cout << WEXA::gpCom->App_ver << std::endl;
    std::cout << WEXA::gpCom->szAppVersionFull << std::endl;
}

// A text box that has never been realised cannot take the keyboard focus
// later (and GTK complains), so realise it once the window is on screen.
// The focus and the keys go to its text view inside the scrolled window,
// so that is the widget to realise (its parents follow): a text box never
// shown, as in the automatic mode, otherwise drops every key while hidden.
void velmar_3Dialog::OnFirstShow(wxShowEvent& event) {
    event.Skip();
    if (event.IsShown() && !bMemoRealised) {
        CallAfter(&velmar_3Dialog::vRealiseMemoOnce);
    }
}

void velmar_3Dialog::vRealiseMemoOnce() {
    if (bMemoRealised || MemoAnouncement == nullptr) {
        return;
    }
    bMemoRealised = true;
    GtkWidget* widget = MemoAnouncement->GetConnectWidget();
    if (widget != nullptr && !gtk_widget_get_realized(widget)) {
        gtk_widget_realize(widget);
    }
}

// ---- Error exits ----

void velmar_3Dialog::show_error_and_exit(uint8_t code) {
    // Carried out once: a second error exit, from any thread, does nothing.
    if (bErrorExit.exchange(true)) {
        WEXA::gpCom->vSavelog(
            wxString::Format("[show_error_and_exit]%u ignored, an error exit is under way",
                             static_cast<unsigned>(code)));
        return;
    }
    if (wxIsMainThread()) {
        vDoErrorExit(code);
        return;
    }
    // Box and close both happen on the main thread.
    auto exitCall = [this, code]() { vDoErrorExit(code); };
    bQueueToWindow(new wxAsyncMethodCallEventFunctor<decltype(exitCall)>(this, exitCall));
}

void velmar_3Dialog::vDoErrorExit(uint8_t code) {
    iExitCode.store(code);
    vBeginClosing();
    auto entry = [](const char* const* table, uint8_t i) -> wxString {
        return wxString::FromUTF8(WEXA::textDecode(table[i]));
    };
    const char* const* titles = WEXA::AsErrTitle;
    const char* const* messages = WEXA::AsErrMsg;
    const bool autoTest = WEXA::gpCom->AutoTest;
    const ModalScope modal(*this);
    switch (code) {
    case 7:
        wxMessageBox(entry(messages, code), entry(titles, code), wxOK | wxICON_INFORMATION,
                     nullptr);
        break;
    case 8:
    case 10:
        if (autoTest) {
            if (WEXA::gpCom->bAutoTestErrLog) {
                WEXA::gpCom->vSavelog(entry(messages, code));
            }
        } else {
            wxMessageBox(entry(messages, code), entry(titles, code),
                         wxOK | (code == 8 ? wxICON_ERROR : wxICON_INFORMATION), nullptr);
        }
        break;
    default:
        break;
    }
    if (bConstructing) {
        // The application must not run a window whose construction ended here.
        bEndedInCtor = true;
        return;
    }
    vCloseApp();
}

void velmar_3Dialog::vCloseApp() {
    // Without force: the close handler ends the modal loop.
    Close(false);
}

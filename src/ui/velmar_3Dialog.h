// The program's only window. Most of the program's operations are members of
// this class, declared here grouped by subsystem; each subsystem defines its
// members in its own sources (src/<area>/window/*.cpp, the window's own in
// src/ui), except the names of the run's work, which are all in
// src/flow/window/work_members.cpp beside the run's members.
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
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "flow/run_host.h"
#include "flow/workers.h"
#include "gCommon.h"
#include "measure/cpu_samples.h"
#include "ui/velmar_events.h"

namespace WEXA {
class RunWork;
class TestRun;
} // namespace WEXA

// Final, so that its own calls of the run host members bind directly and a
// poster reached during destruction never goes through a changing vtable.
class velmar_3Dialog final : public wxDialog, public WEXA::RunHost {
public:
    velmar_3Dialog(wxWindow* parent, int id);
    ~velmar_3Dialog() override;

    // Button identifiers, taken from the toolkit's counter at start-up.
    static const long ID_BITMAPBUTTON_ImgPrevious;
    static const long ID_BITMAPBUTTON_ImgNext;
    static const long ID_BITMAPBUTTON_ImgCancel;
    static const long ID_BITMAPBUTTON_ImgReport;
    static const long ID_BITMAPBUTTON_ImgCopyright;

    // What the constructor calls once the window is built: the start of a
    // run (TestInit). Window tests replace it so that no run starts.
    static std::function<void(velmar_3Dialog&)> fnStartRun;
    // Makes the work the window's run asks of the other subsystems: by
    // default the headless WEXA::RunAdapter on the program's record. Window
    // tests replace it with a recording stand-in so that no run touches the
    // network.
    static std::function<std::unique_ptr<WEXA::RunWork>(velmar_3Dialog&)> fnMakeWork;

    // ---- Posters: callable from any thread, each queues one event. ----
    void UpdateProgress(int32_t mode, int32_t position) override;
    void CallMessageBox(wxString caption, wxString message) override;
    void vUpdateStatus() override;
    void showresult() override;
    void vShowSpeedData() override;
    void DisableAllImgByEvent() override;
    void vStateAnnounce() override;
    void vStateVerFail() override;
    void vStateVerAlarm() override;
    void vStateBulletin() override;
    void vStateLicense() override;

    // Queues a heap event on the window unless the window is going away;
    // takes ownership of the event either way. Returns whether it was queued.
    bool bQueueToWindow(wxEvent* event);
    // Builds and queues a command or thread event carrying a text.
    bool bQueueCommand(wxEventType type, int id, const wxString& text);
    bool bQueueThread(wxEventType type, int id, const wxString& text);

    // ---- State pair, changed under one lock. ----
    int32_t GetState() const override;
    int32_t GetPrevState() const;
    // A screen change: the previous state takes the current one, then the
    // current one becomes `state`. Returns the state that was left.
    int32_t EnterState(int32_t state) override;
    void SetStatePair(int32_t state, int32_t prevState);
    bool bWaitForState(int32_t state, std::chrono::milliseconds limit) override;

    // ---- Worker threads ----
    // Step threads and the tick's helpers run detached and count as live
    // until they return; a closing window starts none.
    bool StartStep(const char* name, std::function<void()> body) override;
    bool bClosing() const override;
    // Begins closing: nothing new starts and every bounded wait returns.
    void vBeginClosing();
    // Workers alive now; the program ends at once rather than destroy the
    // window under one of them.
    int iLiveWorkers() const;
    // The process exit status the window ended with: 0 after a normal
    // close, the code of an error exit.
    int iExitStatus() const { return iExitCode.load(); }

    // ---- Layout and screen changes (main thread only). ----
    void loadbitmap();
    void AssignPosition();
    void DisableAllImg();
    void connect_mouseevent();
    void connectKeyDownEvent(wxWindow* window);
    void link_ad();
    // The screen a run starts with: background, "connecting" and the
    // loading animation (the caller has entered STATE_TESTINIT).
    void vShowConnecting() override;

    // Error exits; callable from any thread (carried out on the main thread).
    void show_error_and_exit(uint8_t code) override;
    void vCloseApp() override;
    // True when construction ended in an error exit: the window must not be
    // run then.
    bool bEndedAtConstruction() const { return bEndedInCtor; }

    // ---- Handlers bound by the constructor. ----
    void OnEraseBackground(wxEraseEvent& event);
    void OnDNSResolveFinish(wxCommandEvent& event);
    void OnDisableAllImg(wxThreadEvent& event);
    void OnButton1Click(wxCommandEvent& event);
    void OnButton2Click(wxCommandEvent& event);

    // ---- Test sequence (flow/window/run_members.cpp) ----
    // The run's start, the parameter file and the five buttons.
    void TestInit();
    void vLoadParaFile();
    void OnImgPreviousClick(wxCommandEvent& event);
    void OnImgNextClick(wxCommandEvent& event);
    void OnImgCancelClick(wxCommandEvent& event);
    void OnImgReportClick(wxCommandEvent& event);
    void OnImgCopyrightClick(wxCommandEvent& event);
    // The window's one run on the settings record and the window's run
    // work, made on first use (main thread only).
    WEXA::TestRun& Run();
    // True once an error exit has begun: a second one and the buttons do
    // nothing more.
    bool bErrorExitBegun() const { return bErrorExit.load(); }

    // ---- Screens (ui/screens.cpp) ----
    // Progress, result, boxes and the state screens.
    void OnUpdateProgress(MyUpdateProgressEvent& event);
    void OnUpdateStatus(wxCommandEvent& event);
    void OnShowResult(wxCommandEvent& event);
    void OnShowSpeedData(wxCommandEvent& event);
    void OnMessageBox(MyMessageBoxEvent& event);
    void OnTimerSetFocusTrigger(wxTimerEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnStateVerFail(wxCommandEvent& event);
    void OnStateVerAlarm(wxCommandEvent& event);
    void OnStateAnnounce(wxCommandEvent& event);
    void OnStateBulletin(wxCommandEvent& event);
    void OnStateLicense(wxCommandEvent& event);

    // ---- Keys (ui/keys.cpp) ----
    void OnKeyDown(wxKeyEvent& event);

    // ---- Modal dialogs (main thread only) ----
    // Marks a modal dialog or message box of the window as running for its
    // lifetime; the focus timer leaves the focus alone meanwhile.
    class ModalScope {
    public:
        explicit ModalScope(velmar_3Dialog& window) : w(window) { ++w.iModalRunning; }
        ~ModalScope() { --w.iModalRunning; }
        ModalScope(const ModalScope&) = delete;
        ModalScope& operator=(const ModalScope&) = delete;

    private:
        velmar_3Dialog& w;
    };
    bool bModalRunning() const { return iModalRunning > 0; }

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

    // ---- Screens: the digit loader of the speed figures (src/ui/screens.cpp). ----
    // Puts the picture of `digit` (0 to 9) into `control`; loads nothing for
    // another value or off the main thread. Neither shows nor raises it.
    void load_digit(int digit, wxStaticBitmap* control);

    // ---- Machine facts collected on the window's thread (measure/window/inspection.cpp) ----
    // Queues the collection of interface, processor, OS and power facts to
    // the window's thread; callable from any thread.
    void GetSystemInfoByCmd() override;
    void OnGetSystemInfoByCmd(wxThreadEvent& event);
    // Waits until the collection asked for by the last GetSystemInfoByCmd
    // has returned; false when it has not within the limit (the window may
    // be going away and never handle the event).
    bool bWaitSystemInfoByCmd(std::chrono::milliseconds limit) override;
    // The collectors it runs: interfaces and link rates, processor, OS and
    // power source.
    void vGetNicName();
    void vGetNicLinkRate();
    void vGetCPUName();
    void vGetOSInfo();
    void vGetBattery();

    // Collections asked for and finished; the step thread waits on these.
    std::atomic<uint64_t> ulSysInfoAsked{0};
    std::atomic<uint64_t> ulSysInfoDone{0};

    // ---- The run's work under the window's names (flow/window/work_members.cpp) ----
    // The program's path is the run's work that fnMakeWork made for the
    // window (WEXA::RunAdapter): the run calls it, nothing in the program
    // calls these. Where that work has the operation, the member hands over
    // to it; the others call the headless function of the same name.

    // FTP pass: one pass of the direction and family in the settings
    // record; blocks the calling thread and returns the pass result code.
    unsigned char ftp_test();
    // Resets the figures of the direction(s) named in mode ("DL", "UL").
    void init_ftp_test(wxString mode);

    // Portal exchanges.
    wxString decodemessage(wxString payload);
    wxString http_wan_ipv4();
    wxString http_wan_ipv6();
    void vReportUserWanIP();
    void get_wan_ip();
    void get_ftpserver_ip();
    void send_http_b1();
    void send_http_b2();
    void send_http_b3();
    void reset_session();

    // Interfaces, routes and local addresses.
    int iCountNicActive();
    int iNICConnect();
    wxString GetAdapterConnectStatus(int index);
    void get_local_interfaces();
    void vGetIpHlpInfo();

    // Operating system, memory, disk and the rest of the machine's facts.
    wxString szGetKernelInfo();
    void vGetSystemInfo();
    void vGetMemInfo();
    void vGetSystemResource();
    void vGetNetshState();
    void vGetRegistryInfo();
    uint64_t userAvailableFreeSpace();
    void OnWMIFinish(wxCommandEvent& event);

    // Processor samples of a family's passes.
    void start_compute_cpu_loading();
    void get_cpu_sample(WEXA::CpuLoadingInfo* info, wxString tag);

    // Ping of the built-in FTP test host over both families.
    void run_icmp();
    void run_icmp_v4();
    void run_icmp_v6();

    // The processor samples (vecCpuStart, vecCpuFinish, stCpuStart,
    // stCpuFinish): the one set, lent to the run's work, which takes them
    // and reports them.
    WEXA::CpuSamples cpuSamples;

    // ---- Hidden keys (ui/keys.cpp). ----
    // R then Home: runs the hidden action; called by OnKeyDown only.
    void chkExtKey(int keyCode);
    // The ticket-code dialog on the agreement screen, the QR dialog on the
    // result screen, nothing elsewhere. Opens them modally.
    void vHiddenKeyAction();

private:
    void vCreateLabelsAndMemo();
    void vCreateAnimations();
    void vBindHandlers();
    void vHideForState(int32_t prevState);
    void vRealiseMemoOnce();
    void OnFirstShow(wxShowEvent& event);
    void vDoErrorExit(uint8_t code);
    // One row of the result figures, as a number or as dashes (screens.cpp).
    void vDrawFigureRow(bool download, bool asNumber);
    void OnCloseWindow(wxCloseEvent& event);

    mutable std::mutex mtxState;
    int32_t iState = STATE_INITIAL;
    int32_t iPrevState = STATE_INITIAL;

    // Shared with every worker's guard, so it outlives the window if a
    // worker does.
    std::shared_ptr<WEXA::Workers> workers = WEXA::Workers::create();
    std::atomic<int> iExitCode{0};
    std::atomic<bool> bErrorExit{false};
    // The run's work and the run itself; the run's step threads use both, so
    // they live as long as the window (which outlives its workers or ends
    // the process). The work is made by the constructor, before any thread
    // can reach it through the members that hand over to it.
    std::unique_ptr<WEXA::RunWork> runWork;
    std::unique_ptr<WEXA::TestRun> testRun;

    // Modal dialogs running now (they nest: a message box over a dialog).
    int iModalRunning = 0;
    bool bConstructing = true;
    bool bEndedInCtor = false;
    bool bMemoRealised = false;

    wxDECLARE_EVENT_TABLE();
};

// Event classes, event types, button identifiers and the posters by which any
// thread asks the window to draw.
#include "ui/velmar_events.h"

#include "ui/post_gate.h"
#include "ui/velmar_3Dialog.h"

#include <memory>
#include <mutex>

// Identifiers first, then the event types: both are taken from the toolkit's
// counters in this fixed order when the program starts.
const long velmar_3Dialog::ID_BITMAPBUTTON_ImgPrevious = wxNewId();
const long velmar_3Dialog::ID_BITMAPBUTTON_ImgNext = wxNewId();
const long velmar_3Dialog::ID_BITMAPBUTTON_ImgCancel = wxNewId();
const long velmar_3Dialog::ID_BITMAPBUTTON_ImgReport = wxNewId();
const long velmar_3Dialog::ID_BITMAPBUTTON_ImgCopyright = wxNewId();

wxDEFINE_EVENT(wxEVT_COMMAND_UPDATEPROGRESS, MyUpdateProgressEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_ANNOUNCE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_VERFAIL, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_VERALARM, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_UPDATESTATUS, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_SHOWSPEEDDATA, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_SHOWRESULT, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_THREAD_DISABLEIMG, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_THREAD_GETSYSTEMINFOBYCMD, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_BULLETIN, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_STATE_LICENSE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_DNSRESOLVE_COMPLETED, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_MY_MESSAGEBOX, MyMessageBoxEvent);
const wxEventType wxEVT_COMMAND_WMI_COMPLETED = wxNewEventType();
const wxEventType wxEVT_COMMAND_MTRV4_TIMER = wxNewEventType();
const wxEventType wxEVT_COMMAND_MTRV6_TIMER = wxNewEventType();
const wxEventType wxEVT_COMMAND_ENDREPORT_TIMER = wxNewEventType();
const wxEventType wxEVT_COMMAND_START_GAUGE_TIMER = wxNewEventType();
const wxEventType wxEVT_COMMAND_STOP_GAUGE_TIMER = wxNewEventType();
const wxEventType wxEVT_COMMAND_UPDATE_GAUGE = wxNewEventType();
const wxEventType wxEVT_TRACEROUTE_V6_COMPLETED = wxNewEventType();
const wxEventType wxEVT_TRACEROUTE_V4_COMPLETED = wxNewEventType();

MyUpdateProgressEvent::MyUpdateProgressEvent(wxEventType type, int id) : wxEvent(id, type) {}

MyUpdateProgressEvent::MyUpdateProgressEvent(const MyUpdateProgressEvent& other)
    : wxEvent(other), iPosition(other.iPosition), iMode(other.iMode) {}

wxEvent* MyUpdateProgressEvent::Clone() const {
    return new MyUpdateProgressEvent(*this);
}

MyMessageBoxEvent::MyMessageBoxEvent(wxEventType type, int id, const wxString& caption,
                                     const wxString& message)
    : wxEvent(id, type), szCaption(caption.wc_str()), szMessage(message.wc_str()) {}

// Deep copies of the texts: the copy goes to another thread.
MyMessageBoxEvent::MyMessageBoxEvent(const MyMessageBoxEvent& other)
    : wxEvent(other), szCaption(other.szCaption.wc_str()), szMessage(other.szMessage.wc_str()) {}

wxEvent* MyMessageBoxEvent::Clone() const {
    return new MyMessageBoxEvent(*this);
}

namespace {

// Which window may receive events. Allocated once and never freed, so that a
// worker still running while the process exits never locks a destroyed mutex.
struct PostGate {
    std::mutex mtx;
    const velmar_3Dialog* open = nullptr;
};

PostGate& gate() {
    static PostGate* g = new PostGate;
    return *g;
}

// Build the gate before main, while only one thread runs.
[[maybe_unused]] const bool gGateReady = (gate(), true);

} // namespace

namespace velmar_ui_detail {

void vOpenPostGate(const velmar_3Dialog* window) {
    std::lock_guard<std::mutex> lock(gate().mtx);
    gate().open = window;
}

void vClosePostGate(const velmar_3Dialog* window) {
    std::lock_guard<std::mutex> lock(gate().mtx);
    if (gate().open == window) {
        gate().open = nullptr;
    }
}

} // namespace velmar_ui_detail

namespace {

// Builds and queues an event only while the gate is open for `window`; the
// builder runs under the gate's lock, so it may read the window's members.
template <class Build> bool bPostUnderGate(velmar_3Dialog* window, Build build) {
    std::lock_guard<std::mutex> lock(gate().mtx);
    if (gate().open != window) {
        return false;
    }
    wxEvent* event = build();
    if (event == nullptr) {
        return false;
    }
    static_cast<wxEvtHandler*>(window)->QueueEvent(event);
    return true;
}

} // namespace

bool velmar_3Dialog::bQueueToWindow(wxEvent* event) {
    std::unique_ptr<wxEvent> owned(event);
    return bPostUnderGate(this, [&owned]() { return owned.release(); });
}

bool velmar_3Dialog::bQueueCommand(wxEventType type, int id, const wxString& text) {
    wxCommandEvent event(type, id);
    event.SetString(wxString(text.wc_str()));
    return bQueueToWindow(event.Clone());
}

bool velmar_3Dialog::bQueueThread(wxEventType type, int id, const wxString& text) {
    wxThreadEvent event(type, id);
    event.SetString(text);
    // wxThreadEvent's Clone makes the text safe to hand to another thread.
    return bQueueToWindow(event.Clone());
}

void velmar_3Dialog::UpdateProgress(int32_t mode, int32_t position) {
    bPostUnderGate(this, [this, mode, position]() {
        MyUpdateProgressEvent event(wxEVT_COMMAND_UPDATEPROGRESS, GetId());
        event.SetEventObject(this);
        event.iMode = mode;
        event.iPosition = position;
        return new MyUpdateProgressEvent(event);
    });
}

void velmar_3Dialog::CallMessageBox(wxString caption, wxString message) {
    bPostUnderGate(this, [this, &caption, &message]() {
        MyMessageBoxEvent event(wxEVT_MY_MESSAGEBOX, GetId(), caption, message);
        event.SetEventObject(this);
        return new MyMessageBoxEvent(event);
    });
}

void velmar_3Dialog::vUpdateStatus() {
    bQueueCommand(wxEVT_COMMAND_UPDATESTATUS, 0, "vUpdateStatus");
}

void velmar_3Dialog::showresult() {
    bQueueCommand(wxEVT_COMMAND_SHOWRESULT, 0, "showresult");
}

void velmar_3Dialog::vShowSpeedData() {
    bQueueCommand(wxEVT_COMMAND_SHOWSPEEDDATA, 0, "vShowSpeedData");
}

void velmar_3Dialog::DisableAllImgByEvent() {
    bQueueThread(wxEVT_THREAD_DISABLEIMG, -1, "[DisableAllImgByEvent]");
}

void velmar_3Dialog::vStateAnnounce() {
    bQueueCommand(wxEVT_COMMAND_STATE_ANNOUNCE, 0, "vStateAnnounce");
}

void velmar_3Dialog::vStateVerFail() {
    bQueueCommand(wxEVT_COMMAND_STATE_VERFAIL, 0, "vStateVerFail");
}

void velmar_3Dialog::vStateVerAlarm() {
    bQueueCommand(wxEVT_COMMAND_STATE_VERALARM, 0, "vStateVerAlarm");
}

void velmar_3Dialog::vStateBulletin() {
    bQueueCommand(wxEVT_COMMAND_STATE_BULLETIN, 0, "vStateBulletin");
}

void velmar_3Dialog::vStateLicense() {
    bQueueCommand(wxEVT_COMMAND_STATE_LICENSE, 0, "vStateLicense");
}

// The vocabulary by which worker threads ask the main window to draw: the two
// event classes that carry data, the custom event types and the screen states.
// Needs only wxBase, so headless code may include it.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>

// Which progress bar an update is for.
enum ProgressMode : int32_t {
    UL = 0,     // upload pass
    DL = 1,     // download pass
    CONFIG = 2  // configuration step
};

// Screen states of the window (iState / iPrevState).
enum TestState : int32_t {
    STATE_VERFAIL = 1,
    STATE_VERALARM = 2,
    STATE_ANNOUNCE = 4,
    STATE_TEST = 5,
    STATE_SHOWRESULT = 6,
    STATE_BULLETIN = 8,
    STATE_INITIAL = 9,
    STATE_LICENSE = 10,
    STATE_TESTINIT = 11,
    STATE_UPDATESTATUS = 12
};

class MyUpdateProgressEvent : public wxEvent {
public:
    explicit MyUpdateProgressEvent(wxEventType type = wxEVT_NULL, int id = 0);
    MyUpdateProgressEvent(const MyUpdateProgressEvent& other);
    ~MyUpdateProgressEvent() override = default;
    wxEvent* Clone() const override;

    int32_t iPosition = 0;
    int32_t iMode = 0;
};

class MyMessageBoxEvent : public wxEvent {
public:
    MyMessageBoxEvent(wxEventType type, int id, const wxString& caption, const wxString& message);
    MyMessageBoxEvent(const MyMessageBoxEvent& other);
    ~MyMessageBoxEvent() override = default;
    wxEvent* Clone() const override;

    wxString szCaption;
    wxString szMessage;
};

// The 22 custom event types, created at start-up in this order. Only the
// first 13 are bound by the window; the rest are never queued.
wxDECLARE_EVENT(wxEVT_COMMAND_UPDATEPROGRESS, MyUpdateProgressEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_ANNOUNCE, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_VERFAIL, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_VERALARM, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_UPDATESTATUS, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_SHOWSPEEDDATA, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_SHOWRESULT, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_THREAD_DISABLEIMG, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_THREAD_GETSYSTEMINFOBYCMD, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_BULLETIN, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_STATE_LICENSE, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_DNSRESOLVE_COMPLETED, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_MY_MESSAGEBOX, MyMessageBoxEvent);
extern const wxEventType wxEVT_COMMAND_WMI_COMPLETED;
extern const wxEventType wxEVT_COMMAND_MTRV4_TIMER;
extern const wxEventType wxEVT_COMMAND_MTRV6_TIMER;
extern const wxEventType wxEVT_COMMAND_ENDREPORT_TIMER;
extern const wxEventType wxEVT_COMMAND_START_GAUGE_TIMER;
extern const wxEventType wxEVT_COMMAND_STOP_GAUGE_TIMER;
extern const wxEventType wxEVT_COMMAND_UPDATE_GAUGE;
extern const wxEventType wxEVT_TRACEROUTE_V6_COMPLETED;
extern const wxEventType wxEVT_TRACEROUTE_V4_COMPLETED;

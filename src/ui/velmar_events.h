// The vocabulary by which worker threads ask the main window to draw: the two
// event classes that carry data, the custom event types and the screen states.
// Needs only wxBase, so headless code may include it.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>

#include "flow/run_states.h"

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

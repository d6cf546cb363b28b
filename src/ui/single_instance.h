// One instance per user account: the instance lock and the local service
// through which a second start asks the running instance to come forward.
#pragma once

#include <wx/defs.h>
#include <wx/snglinst.h>
#include <wx/string.h>

#include <memory>
#include <string>

#include "platform/instance_service.h"

// The per-user instance lock; created by the application, released by the
// main window when it is destroyed.
extern wxSingleInstanceChecker* m_checker;
void vReleaseInstanceChecker();

// Brings the application's top window forward; runs on the main thread.
class stConnection {
public:
    bool OnExecute();
};

// The running instance's side. The socket is served by a thread of its own;
// an accepted request reaches the main thread as a call to raise the window.
class stServer {
public:
    stServer();
    ~stServer();
    bool Create(const wxString& endpoint);
    const velmar_ipc::ServiceCounts& counts() const { return m_service->counts(); }

private:
    std::unique_ptr<velmar_ipc::InstanceService> m_service;
};

// The second start's side.
class stClient {
public:
    bool MakeConnection(const wxString& host, const wxString& endpoint, const wxString& topic);
};

namespace velmar_ipc {
// The endpoint as the toolkit's text; empty when there is no private place.
wxString szServiceEndpoint();
} // namespace velmar_ipc

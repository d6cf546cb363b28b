// One instance per user account: the instance lock and the local IPC service
// through which a second start asks the running instance to come forward.
#pragma once

#include <wx/sckipc.h>
#include <wx/snglinst.h>

#include <string>

// The per-user instance lock; created by the application, released by the
// main window when it is destroyed.
extern wxSingleInstanceChecker* m_checker;
void vReleaseInstanceChecker();

class stConnection : public wxTCPConnection {
public:
    stConnection() = default;
    ~stConnection() override = default;
    bool OnExecute(const wxString& topic, const void* data, size_t size,
                   wxIPCFormat format) override;
};

class stServer : public wxTCPServer {
public:
    stServer() = default;
    ~stServer() override = default;
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
};

class stClient : public wxTCPClient {
public:
    stClient() = default;
    ~stClient() override = default;
    wxConnectionBase* OnMakeConnection() override;
};

namespace velmar_ipc {

inline constexpr const char* kHost = "localhost";
inline constexpr const char* kService = "wxMainApp";
inline constexpr const char* kTopic = "only-one";

// True when `path` is a directory (not a symbolic link) owned by this user
// and closed to everyone else; otherwise false with the reason in `why`.
bool bCheckPrivateDir(const std::string& path, std::string* why);

// The user's private directory for the endpoint: "velmar" under
// XDG_RUNTIME_DIR, else "/tmp/velmar-<uid>"; made 0700 when missing.
// Empty when no safe directory can be had.
std::string szPrivateDir();

// The local endpoint of the service: a Unix socket "<private dir>/wxMainApp".
// The service is never bound to a network address. Empty when unsafe.
wxString szServiceEndpoint();

} // namespace velmar_ipc

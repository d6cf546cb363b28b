// Single-instance service over a Unix-domain socket in a private directory.
#include "ui/single_instance.h"

#include <wx/app.h>
#include <wx/dialog.h>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gCommon.h"

wxSingleInstanceChecker* m_checker = nullptr;

void vReleaseInstanceChecker() {
    delete m_checker;
    m_checker = nullptr;
}

bool stConnection::OnExecute(const wxString& /*topic*/, const void* /*data*/, size_t /*size*/,
                             wxIPCFormat /*format*/) {
    // Whatever was sent: the running instance comes to the front.
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    if (auto* dialog = dynamic_cast<wxDialog*>(top); dialog != nullptr) {
        dialog->SetFocus();
        dialog->Show(true);
        dialog->Raise();
    }
    return true;
}

wxConnectionBase* stServer::OnAcceptConnection(const wxString& topic) {
    if (topic.Lower() == velmar_ipc::kTopic) {
        return new stConnection();
    }
    return nullptr;
}

wxConnectionBase* stClient::OnMakeConnection() {
    return new stConnection();
}

namespace velmar_ipc {

bool bCheckPrivateDir(const std::string& path, std::string* why) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        *why = std::string("cannot stat: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        *why = "is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *why = "is owned by another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        *why = "is open to other users";
        return false;
    }
    return true;
}

namespace {

// Room for "<dir>/wxMainApp" in a socket address.
bool bFitsSocketPath(const std::string& dir) {
    return dir.size() + 1 + std::strlen(kService) < sizeof(sockaddr_un{}.sun_path);
}

std::string szMakePrivate(const std::string& dir) {
    if (!bFitsSocketPath(dir)) {
        WEXA::gpCom->vSavelog(wxString::Format("[single instance] path too long: %s", dir));
        return {};
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        WEXA::gpCom->vSavelog(
            wxString::Format("[single instance] cannot create %s: %s", dir, std::strerror(errno)));
        return {};
    }
    std::string why;
    if (!bCheckPrivateDir(dir, &why)) {
        WEXA::gpCom->vSavelog(wxString::Format("[single instance] refusing %s: %s", dir, why));
        return {};
    }
    return dir;
}

} // namespace

std::string szPrivateDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string why;
        if (bCheckPrivateDir(runtime, &why)) {
            std::string dir = szMakePrivate(std::string(runtime) + "/velmar");
            if (!dir.empty()) {
                return dir;
            }
        }
    }
    return szMakePrivate("/tmp/velmar-" + std::to_string(static_cast<unsigned long>(geteuid())));
}

wxString szServiceEndpoint() {
    const std::string dir = szPrivateDir();
    if (dir.empty()) {
        return {};
    }
    return wxString::FromUTF8(dir + "/" + kService);
}

} // namespace velmar_ipc

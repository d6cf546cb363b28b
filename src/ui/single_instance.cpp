// Single-instance service: the window side of the socket service.
#include "ui/single_instance.h"

#include <wx/app.h>
#include <wx/dialog.h>

#include "gCommon.h"

wxSingleInstanceChecker* m_checker = nullptr;

namespace {
void vTraceService(const std::string& line) {
    WEXA::gCommon::vSavelog(wxString::FromUTF8(line));
}
} // namespace

void vReleaseInstanceChecker() {
    delete m_checker;
    m_checker = nullptr;
}

bool stConnection::OnExecute() {
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    if (auto* dialog = dynamic_cast<wxDialog*>(top); dialog != nullptr) {
        dialog->SetFocus();
        dialog->Show(true);
        dialog->Raise();
    }
    return true;
}

stServer::stServer()
    : m_service(std::make_unique<velmar_ipc::InstanceService>(
          [] {
              // The service thread never touches a window: the main thread raises
              // it when it next serves its events.
              if (wxTheApp != nullptr) {
                  wxTheApp->CallAfter([] { stConnection().OnExecute(); });
              }
          },
          &vTraceService)) {}

// Joins the service thread before the application object goes away.
stServer::~stServer() {
    m_service->vStop();
}

bool stServer::Create(const wxString& endpoint) {
    std::string why;
    if (m_service->bStart(endpoint.utf8_string(), &why)) {
        return true;
    }
    WEXA::gpCom->vSavelog(wxString::FromUTF8("[single instance] cannot serve " +
                                             endpoint.utf8_string() + ": " + why));
    return false;
}

bool stClient::MakeConnection(const wxString& host, const wxString& endpoint,
                              const wxString& topic) {
    if (host != velmar_ipc::kHost || endpoint.empty()) {
        return false;
    }
    return velmar_ipc::bRequestRaise(endpoint.utf8_string(), topic.utf8_string(),
                                     velmar_ipc::kRequestMillis);
}

namespace velmar_ipc {
wxString szServiceEndpoint() {
    return wxString::FromUTF8(szEndpoint(&vTraceService));
}
} // namespace velmar_ipc

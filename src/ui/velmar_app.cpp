// Start-up of the program inside the application object.
#include "velmar_3App.h"

#include <wx/image.h>
#include <wx/utils.h>

#include "gCommon.h"
#include "tracelog.h"
#include "ui/single_instance.h"
#include "ui/velmar_3Dialog.h"
#include "ui/window_end.h"
#include "velmar_settings.h"

velmar_3App::velmar_3App() {
    SetAppName(VELMAR_APP_NAME);
}

velmar_3App::~velmar_3App() {
    // m_server is still empty when the start ended at the single-instance check; reset then does
    // nothing.
    m_server.reset();
}

int velmar_3App::OnExit() {
    return 0;
}

wxString wxbuildinfo(wxbuildinfoformat format) {
    wxString text = "wxWidgets 3.0.5";
    if (format == long_f) {
        text << "-Linux"
             << "-Unicode build";
    }
    return text;
}

bool velmar_3App::OnInit() {
    WEXA::vInitLocale();
    // The user id keeps the lock per user. The same string is later sent through Execute to the
    // running instance.
    const wxString name = wxString::Format("%s_%s", GetAppName(), wxGetUserId());

    m_checker = new wxSingleInstanceChecker;
    m_checker->Create(name, wxEmptyString);

    if (m_checker->IsAnotherRunning()) {
        // Ask the running instance to come forward, then end quietly.
        auto client = std::make_shared<stClient>();
        const wxString endpoint = velmar_ipc::szServiceEndpoint();
        if (!endpoint.empty()) {
            wxConnectionBase* connection =
                client->MakeConnection(velmar_ipc::kHost, endpoint, velmar_ipc::kTopic);
            if (connection != nullptr) {
                connection->Execute(name);
                connection->Disconnect();
                delete connection;
            }
        }
        client.reset();
        return false;
    }

    m_server = std::make_shared<stServer>();
    const wxString endpoint = velmar_ipc::szServiceEndpoint();
    // An empty endpoint is refused before Create is called. Returning false from OnInit makes
    // wxEntry skip OnRun and OnExit.
    if (endpoint.empty() || !m_server->Create(endpoint)) {
        wxLogDebug("Failed to create an IPC service.");
        return false;
    }

    wxInitAllImageHandlers();
    {
        // The dialog lives on the stack of this inner block, so it is destroyed before the top
        // window is cleared and the trace flushed. iRunMainWindow ends the process itself when a
        // worker is still alive, so the code after it runs only with no live worker counted.
        velmar_3Dialog dialog(nullptr, -1);
        SetTopWindow(&dialog);
        m_iExitStatus = velmar_ui::iRunMainWindow(dialog);
    }
    SetTopWindow(nullptr);
    WEXA::vFlushTrace();
    // OnRun hands the status over without starting another event loop.
    return true;
}

int velmar_3App::OnRun() {
    return m_iExitStatus;
}

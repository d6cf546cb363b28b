// Test client of the single-instance service: connects to an endpoint with a
// topic and sends one request. Exit 0 when it was carried out, 2 when the
// connection was refused, 3 when the request failed.
#include <wx/init.h>
#include <wx/sckipc.h>
#include <wx/socket.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 64;
    }
    wxInitializer init;
    if (!init.IsOk()) {
        return 65;
    }
    wxSocketBase::Initialize();
    wxTCPClient client;
    wxConnectionBase* connection = client.MakeConnection("localhost", wxString::FromUTF8(argv[1]),
                                                         wxString::FromUTF8(argv[2]));
    if (connection == nullptr) {
        return 2;
    }
    const bool ok = connection->Execute(wxString::FromUTF8(argc > 3 ? argv[3] : "probe"));
    connection->Disconnect();
    delete connection;
    return ok ? 0 : 3;
}

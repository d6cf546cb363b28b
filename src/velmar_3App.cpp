// Process entry.
#include "velmar_3App.h"

#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(velmar_3App);

int main(int argc, char** argv) {
    wxSetAssertHandler(nullptr);
    // Debug-level messages are dropped everywhere; trace lines pass.
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}

// The application object: single-instance check, IPC service and the modal
// run of the main window.
#pragma once

#include <wx/app.h>
#include <wx/string.h>

#include <memory>

class stServer;

class velmar_3App : public wxApp {
public:
    velmar_3App();
    ~velmar_3App() override;
    // Runs the whole program. After the window's modal loop it returns
    // true, and OnRun returns the exit status without a second event loop
    // (0 after a normal close, the code of an error exit); a start that
    // ends early returns false.
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    std::shared_ptr<stServer> m_server;
    int m_iExitStatus = 0;
};

wxDECLARE_APP(velmar_3App);

// Build description for an about text: 0 short, 1 long. Nothing calls it.
enum wxbuildinfoformat { short_f = 0, long_f = 1 };
wxString wxbuildinfo(wxbuildinfoformat format);

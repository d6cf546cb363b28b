#include "ui/window_end.h"

#include <cstdio>
#include <cstdlib>

#include "tracelog.h"
#include "ui/velmar_3Dialog.h"

namespace velmar_ui {

int iRunMainWindow(velmar_3Dialog& dialog) {
    // An error exit during construction: the box has been shown, the window
    // never is.
    if (!dialog.bEndedAtConstruction()) {
        dialog.ShowModal();
    }
    dialog.vBeginClosing();
    const int status = dialog.iExitStatus();
    if (dialog.iLiveWorkers() > 0) {
        // A worker may still use the window or any static object: destroy
        // nothing under it.
        WEXA::vFlushTrace();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace velmar_ui

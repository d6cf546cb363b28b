// The program's run of its window: shown modally unless its construction
// ended it, then the end of the process.
#pragma once

class velmar_3Dialog;

namespace velmar_ui {

// Runs the window's modal loop and returns the exit status (0 after a
// normal close, the code of an error exit). When a worker is still alive
// after the loop nothing is destroyed under it: the trace is flushed and the
// process ends here with that status.
int iRunMainWindow(velmar_3Dialog& dialog);

} // namespace velmar_ui

// The resets of the per-direction figures, one for each time they start
// over: a pass, a family's report, a run.
#pragma once

#include "gCommon.h"

namespace WEXA {

// The counters and figures of the direction(s) named in mode ("DL", "UL"),
// the connected flag and the result: at the start of each pass.
void InitFtpTest(gCommon& com, const wxString& mode);

// The figures a family's report carries, set to 0 and empty: before each
// family's download pass, so that a family whose passes found no connection
// does not report the figures of the family before it.
void reset_report_figures(gCommon& com);

// The shown and per-family figures of both directions, their valid flags and
// result codes: at the start of every run.
void reset_run_figures(gCommon& com);

} // namespace WEXA

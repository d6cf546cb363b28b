// The resets of the per-direction figures, one for each time they start
// over. The pass's own reset, init_ftp_test (InitFtpTest in
// measure/ftp_pass.h), clears the counters of one direction at the start of
// each pass and stays beside the pass that calls it.
#pragma once

#include "gCommon.h"

namespace WEXA {

// The figures a family's report carries, set to 0 and empty: before each
// family's download pass, so that a family whose passes found no connection
// does not report the figures of the family before it.
void reset_report_figures(gCommon& com);

// The shown and per-family figures of both directions, their valid flags and
// result codes: at the start of every run.
void reset_run_figures(gCommon& com);

} // namespace WEXA

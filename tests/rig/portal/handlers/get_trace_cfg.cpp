// Endpoint /app/get_trace_cfg.aspx: the trace configuration, scrambled.
#include "rig/portal/pretest_values.h"
#include "rig/portal/scramble.h"
#include "rig/portal/standin.h"

namespace {

// Each request reads the test values afresh and answers their trace pairs as one scrambled body,
// with the default status.
const rig::RegisterPortalHandler kTraceCfg("/app/get_trace_cfg.aspx", [](const rig::HttpRequest&) {
    rig::HttpReply r;
    r.body = rig::scramble_keyvals(rig::pretest_values().trace);
    return r;
});

} // namespace

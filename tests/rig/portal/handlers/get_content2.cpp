// Endpoint /app/get_content2.aspx: the test parameters, scrambled as one
// payload. Scenarios: "refuse" withholds the permission, "html" answers an
// error page, "empty" an empty body, "slow" the parameters after a delay.
#include "rig/portal/pretest_values.h"
#include "rig/portal/scramble.h"
#include "rig/portal/standin.h"

namespace {

const rig::RegisterPortalHandler kContent("/app/get_content2.aspx", [](const rig::HttpRequest&) {
    const rig::PretestValues v = rig::pretest_values();
    rig::HttpReply r;
    if (v.a2_mode == "refuse") {
        r.body = rig::scramble_keyvals("test_permission=F;url=refused.velmar.example;ul_session=9");
    } else if (v.a2_mode == "html") {
        r.status = 500;
        r.body = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    } else if (v.a2_mode == "empty") {
        r.body.clear();
    } else {
        r.body = rig::scramble_keyvals(v.a2);
        if (v.a2_mode == "slow") {
            r.delay_ms = v.a2_delay_ms;
        }
    }
    return r;
});

} // namespace

// Endpoint /app/get_testid2.aspx: the version-check reply. Outer pairs with
// the portal's separators 0x1E and 0x1F: "code" holding the scrambled inner
// pairs and "agreement" in plain text, and a Set-Cookie.
#include "rig/portal/pretest_values.h"
#include "rig/portal/scramble.h"
#include "rig/portal/standin.h"

namespace {

const rig::RegisterPortalHandler kTestId("/app/get_testid2.aspx", [](const rig::HttpRequest&) {
    const rig::PretestValues v = rig::pretest_values();
    std::string body;
    if (v.a1_omit != "code") {
        body += "code\x1f" + rig::scramble_keyvals(v.a1_inner);
    }
    if (v.a1_omit != "agreement") {
        body += (body.empty() ? "" : "\x1e") + std::string("agreement\x1f") + v.a1_agreement;
    }
    rig::HttpReply r;
    r.body = body;
    if (!v.a1_setcookie.empty()) {
        r.headers.emplace_back("Set-Cookie", v.a1_setcookie);
    }
    return r;
});

} // namespace

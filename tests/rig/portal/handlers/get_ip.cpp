// Default portal endpoint /app/get_ip.aspx: the client's address as the
// portal sees it, scrambled, under "wan_ipv4" or "wan_ipv6" by the family of
// the connection. A test's scripted reply for the path takes precedence.
#include "rig/portal/scramble.h"
#include "rig/portal/standin.h"

namespace {

// "[addr]:port" or "addr:port" to the address.
std::string address_of(const std::string& peer) {
    if (!peer.empty() && peer.front() == '[') {
        return peer.substr(1, peer.find(']') - 1);
    }
    return peer.substr(0, peer.rfind(':'));
}

const rig::RegisterPortalHandler kGetIp("/app/get_ip.aspx", [](const rig::HttpRequest& req) {
    const bool v6 = !req.peer.empty() && req.peer.front() == '[';
    const std::string kv = std::string(v6 ? "wan_ipv6=" : "wan_ipv4=") + address_of(req.peer);
    rig::HttpReply r;
    r.body = rig::scramble_keyvals(kv);
    return r;
});

} // namespace

// The WHOIS query: a portal's wan_ip, as raw bytes and as the text the
// version reply stores, is asked only when it is an address, and then only
// as that address.
#include "flow/portal_pretest.h"
#include "fuzz_input.h"
#include "net/isp.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> sent = WEXA::NET::whois_request(bytes);
    fuzz::vRequire(sent.has_value() == WEXA::NET::is_ip_literal(bytes),
                   "a request exactly for an address");
    fuzz::vCheckWhoisQuery(sent ? std::optional<std::string>(bytes) : std::nullopt);
    for (const auto family : {WEXA::NET::IpFamily::v4, WEXA::NET::IpFamily::v6}) {
        if (WEXA::NET::is_ip_literal(bytes, family)) {
            fuzz::vRequire(sent.has_value(), "an address of a family is an address", bytes);
        }
    }

    auto com = std::make_unique<WEXA::gCommon>();
    com->wan_ip = fuzz::Text(bytes);
    fuzz::vCheckWhoisQuery(WEXA::whois_query(*com));
    return 0;
}

/*
 * Finds the network name registered for the WAN address and stores it in the shared record.
 * get_isp wraps the whole run so that no exception reaches its caller. Inside, lookup_isp checks
 * the address, asks the servers one after another until one returns text, then cuts the name out
 * of that text, vets it and stores it. A step that fails ends the run and leaves the stored name
 * as it was.
 */
#include "flow/isp_lookup.h"

#include "flow/portal.h"
#include "flow/pretest_common.h"
#include "wexa_text.h"

#include "net/isp.h"

#include <boost/system/system_error.hpp>

#include <string>

namespace WEXA {

using namespace pretest;

namespace {

constexpr std::size_t kMaxIspName = 64;

} // namespace

bool whois_netname(const std::string& answer, std::string& name) {
    static const char kTag[] = "netname:";
    const std::size_t at = answer.find(kTag);
    if (at == std::string::npos) {
        return false;
    }
    // sizeof also counts the closing zero byte, so 9 - 1 = 8 steps over exactly "netname:".
    const std::size_t from = at + sizeof(kTag) - 1;
    // The value must end in a line feed; a netname line cut off at the end of the answer is not
    // accepted.
    const std::size_t lf = answer.find('\n', from);
    if (lf == std::string::npos) {
        return false;
    }
    static const char kSpace[] = " \t\n\v\f\r";
    std::string text = answer.substr(from, lf - from);
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        // A blank value counts as found with an empty name, which usable_isp_name lets through.
        name.clear();
        return true;
    }
    const std::size_t last = text.find_last_not_of(kSpace);
    name = text.substr(first, last - first + 1);
    return true;
}

bool usable_isp_name(const std::string& name) {
    if (name.size() > kMaxIspName) {
        return false;
    }
    for (const char ch : name) {
        // As unsigned char, bytes from 0x80 up compare above 0x7E and are refused even where char
        // is signed.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E || c == '&' || c == ';' || c == '=') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> whois_query(const gCommon& com) {
    return address_text(com.wan_ip, NET::IpFamily::any);
}

namespace {

void lookup_isp(gCommon& com, const std::string& whois_service) {
    const std::optional<std::string> address = whois_query(com);
    if (!address) {
        com.vSavelog("[get_isp]no lookup: wan_ip is not an IP address");
        return;
    }
    const std::string& query = *address;
    std::string answer;
    for (const wxString* server : {&com.Whois_Server1, &com.Whois_Server2, &com.Whois_Server3}) {
        boost::system::error_code ec;
        try {
            answer = NET::isp::query_via(szLocaleBytes(*server), whois_service, query,
                                         NET::WhoisLimits{}, ec);
        } catch (const boost::system::system_error&) {
            // The next server is still asked after an exception, just as after an empty answer.
            answer.clear();
        }
        if (!answer.empty()) {
            break;
        }
    }
    if (answer.empty()) {
        return;
    }
    std::string name;
    if (!whois_netname(answer, name)) {
        com.vSavelog("[get_isp]no netname line in the answer");
        return;
    }
    if (!usable_isp_name(name)) {
        com.vSavelog("[get_isp]network name not stored: not printable ASCII without & ; =, "
                     "or longer than 64 characters");
        return;
    }
    com.SetUserIsp(widen(name));
    com.vSavelog("[get_isp]User_isp=" + com.GetUserIsp());
}

} // namespace

void get_isp(gCommon& com, const std::string& whois_service) {
    try {
        lookup_isp(com, whois_service);
    } catch (...) {
        trace_exception(com, "get_isp");
    }
}

} // namespace WEXA

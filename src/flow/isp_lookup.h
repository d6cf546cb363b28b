// The ISP lookup: the network name of the WAN address from the WHOIS
// servers the portal named.
#pragma once

#include "gCommon.h"

#include <optional>
#include <string>

namespace WEXA {

// The network name from a WHOIS answer: the text after the first "netname:"
// up to the next line feed, trimmed; false when there is none.
bool whois_netname(const std::string& answer, std::string& name);
// A name fit to travel in the report query: printable ASCII without "&", ";"
// or "=", at most 64 characters.
bool usable_isp_name(const std::string& name);
// The WHOIS query text: wan_ip when the whole of it is an IP address.
std::optional<std::string> whois_query(const gCommon& com);
// Asks Whois_Server1..3 in turn about wan_ip (nothing when it is no address); stores the network
// name through SetUserIsp when one is found and usable. whois_service is "43".
void get_isp(gCommon& com, const std::string& whois_service = "43");

} // namespace WEXA

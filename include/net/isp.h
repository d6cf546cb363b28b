// Blocking WHOIS query (port 43): the whole answer up to the server's close.
#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace WEXA::NET {

struct WhoisLimits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds send{3000};
    // The whole answer must arrive within this time and size.
    std::chrono::milliseconds read{10000};
    std::size_t max_answer = 1024 * 1024;
};

class isp {
public:
    // Raises boost::system::system_error when the answer ends otherwise than
    // by the server closing the connection (reset, time limit, size bound).
    std::string get_isp(const std::string& server, const std::string& query,
                        boost::system::error_code& ec);

    static std::string query_via(const std::string& server, const std::string& service,
                                 const std::string& query, const WhoisLimits& limits,
                                 boost::system::error_code& ec);
};

enum class IpFamily { any, v4, v6 };

// The whole text is one IPv4 (dotted decimal) or IPv6 address of the family,
// in any valid form (upper-case hex, embedded IPv4), with no scope part and
// no byte outside printable ASCII.
bool is_ip_literal(const std::string& text, IpFamily family = IpFamily::any);

// A WHOIS server must be a host name (letters, digits, hyphens, dots) or an
// IP address literal.
bool is_whois_server_name(const std::string& server);

// The bytes sent for `query`: the address and a line end; nothing when the
// query is not an address.
std::optional<std::string> whois_request(const std::string& query);

} // namespace WEXA::NET

// Blocking HTTP/1.1 client and name resolution. Every call builds a private
// event loop, runs one coroutine on it on the calling thread and returns.
#pragma once

#include <boost/system/error_code.hpp>
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace WEXA::NET {

// "IPv4" and "IPv6", each the first address of that family or "".
using AddressMap = std::map<wxString, wxString>;

// Limits of one HTTP exchange. The defaults are the program's; the port and
// shorter limits exist so the exchange can be exercised against a local
// server without privileges.
struct HttpLimits {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds send{30000};
    std::chrono::milliseconds read{30000};
    // A reply beyond these sizes fails like any other read.
    std::size_t header_limit = 8 * 1024;
    std::size_t body_limit = 8 * 1024 * 1024;
    // What a reply may hold unparsed at once: the header (never less than
    // header_limit), a chunk line with its extensions, the trailer.
    std::size_t buffer_limit = 16 * 1024;
};

// The session cookie goes in as the caller holds it ("name=value"; none when
// empty) and is sent in the locale's multibyte form. A GET gives the reply's
// last Set-Cookie value back in it, when the reply has one that a later
// request may send; otherwise it is left as it was. The client keeps nothing.
class httpclient {
public:
    AddressMap dnsresolve(const std::string& host, const std::string& service,
                          boost::system::error_code& ec);
    std::string http_get(const std::string& host, const std::string& target, wxString& cookie,
                         boost::system::error_code& ec);
    std::string http_post(const std::string& host, const std::string& target, std::string body,
                          const wxString& cookie, boost::system::error_code& ec);

    // The same exchanges on another service (port) and with other limits.
    static std::string get_via(const std::string& host, const std::string& service,
                               const std::string& target, wxString& cookie,
                               const HttpLimits& limits, boost::system::error_code& ec);
    static std::string post_via(const std::string& host, const std::string& service,
                                const std::string& target, std::string body, const wxString& cookie,
                                const HttpLimits& limits, boost::system::error_code& ec);
    // A POST that sends the cookie as the given 8-bit text, for a caller
    // that converted it for something else too.
    static std::string post_with_cookie(const std::string& host, const std::string& service,
                                        const std::string& target, std::string body,
                                        const std::string& cookie, const HttpLimits& limits,
                                        boost::system::error_code& ec);
};

// True when the text holds a byte that must never reach a request line or a
// header field (0x00-0x1F, 0x7F).
bool has_control_byte(const std::string& text);

} // namespace WEXA::NET

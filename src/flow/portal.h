// Exchanges with the test portal: request targets, reply texts, the
// de-scrambling of payloads, and the address, initialisation and tracking
// requests. Headless: the window's members are thin wrappers over these.
#pragma once

#include "gCommon.h"
#include "net/isp.h"

#include <wx/string.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace WEXA {

// ---- Conventions shared by every request builder ----

// "error_http_" + the builder's name: the result of a request whose reply
// body is empty (every failure of the HTTP client ends that way).
wxString portal_marker(const wxString& builder);

// The built-in hosts: the portal, and the web-server host of the WAN-address
// requests (kept letter-pair encoded, decoded here).
std::string portal_host();
std::string web_server_host();

// A query value as it goes on the wire: every byte of its 8-bit form other
// than a letter, a digit, "-", ".", "_", "~" or ":" becomes "%XX".
wxString portal_query_value(const wxString& value);

using QueryPairs = std::vector<std::pair<wxString, wxString>>;
// The path, then "?" and the pairs key=value joined by "&" (values encoded).
wxString portal_target(const wxString& path, const QueryPairs& pairs = {});

// The reply body as text: UTF-8 up to the first zero byte (a broken sequence
// reads as U+FFFD), 0x1E -> ";", 0x1F -> "=", and with cr_to_blank each
// carriage return -> " ".
wxString portal_reply_text(const std::string& body, bool cr_to_blank);

// One GET (POST) to host: the reply text, or the builder's marker when the
// body is empty or the client failed. service is the port, "80" in the
// program.
// The GET sends the record's session cookie and keeps the reply's new one
// there; the POST sends it.
wxString portal_get(gCommon& com, const wxString& builder, const std::string& host,
                    const wxString& target, bool cr_to_blank = false,
                    const std::string& service = "80");
wxString portal_post(const gCommon& com, const wxString& builder, const std::string& host,
                     const wxString& target, const wxString& body,
                     const std::string& service = "80");

// Where the portal's requests go; the program uses the built-in host, port 80.
struct PortalAddress {
    std::string host = portal_host();
    std::string service = "80";
};

// ---- Scrambled payloads ----

inline const char* const kWrongStringType = "error:wrong string type";

// The key-value text of a scrambled payload, or "error:wrong string type"
// when the payload is empty, not strict Base64, or longer than the work area.
wxString decodemessage(const wxString& payload);

// The portal's side of decodemessage (for stand-ins and tests): prefix, "&",
// one filler character, the key-value text, scrambled and wrapped in the
// transport text.
wxString encodemessage(const wxString& keyvals, const wxString& prefix = "VELMAR");
// As encodemessage, from raw message bytes (before the 33-byte trailer).
wxString encodemessage_bytes(const std::string& message);

// ---- WAN addresses, FTP-server addresses, initialisation and tracking ----

// `value` as 8-bit text when the whole of it is one IP address of the family
// (NET::is_ip_literal); nothing otherwise, a NUL or any non-ASCII character
// included.
std::optional<std::string> address_text(const wxString& value, NET::IpFamily family);
// The browser is given only absolute http or https addresses with a host
// (and no user part), without blanks, control or invisible characters,
// quotes, backslashes or other characters no address holds, at most 2,048
// characters long.
constexpr size_t kBrowserAddressMax = 2048;
bool bBrowserAddressOk(const wxString& address);
// The value of `key` in a WAN reply (scrambled, not a marker): "" when the
// key is missing or its value is not an address of the family.
wxString wan_reply_value(const gCommon& com, const wxString& reply, const char* key,
                         NET::IpFamily family);

wxString http_wan_ipv4(gCommon& com);
wxString http_wan_ipv6(gCommon& com);
void vReportUserWanIP(gCommon& com);
void get_wan_ip(gCommon& com);
void get_ftpserver_ip(gCommon& com);
void send_http_b1(gCommon& com);
void send_http_b2(gCommon& com);
void send_http_b3(gCommon& com);
void reset_session(gCommon& com);

} // namespace WEXA

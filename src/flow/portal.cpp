/*
 * Talks to the test portal over HTTP and translates between its wire forms and the program's text.
 * Requests go out through portal_get, portal_post or send_discarded, and a failed or empty
 * exchange ends as a marker text or is ignored instead of raising an error. The GETs share one
 * session cookie held in the record, so the order of requests matters. Scrambled replies pass
 * through decodemessage, whose key material portal_keys prepares once, and an address taken from
 * them is stored only after address_text has accepted it. vReportUserWanIP must resolve the web
 * server before get_wan_ip can ask it anything.
 */
#include "flow/portal.h"
#include "wexa_text.h"

#include "gCommon.h"
#include "net/httpclient.h"
#include "velmar_settings.h"
#include "wexa_codec.h"
#include "wexa_helpers.h"

#include <wx/base64.h>

#include <boost/system/error_code.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

namespace WEXA {

namespace {

// Counts in bytes: the key is 20 two-byte units, and the sequence is written as 10 hexadecimal
// digits. encodemessage_bytes appends the trailer and decodemessage drops it, so both must use the
// same length.
constexpr std::size_t kKeyBytes = 40;
constexpr std::size_t kSeqBytes = 5;
constexpr std::size_t kTrailerBytes = 33;

// The key material must have its form; a mistyped cache value would
// otherwise be zero-filled and every reply would decode to noise.
constexpr bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool valid_seq(std::string_view s) {
    if (s.size() != 2 * kSeqBytes) {
        return false;
    }
    for (const char c : s) {
        if (!is_hex_digit(c)) {
            return false;
        }
    }
    return true;
}
constexpr bool in_base64_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}
// Three distinct printable ASCII characters outside the Base64 alphabet.
constexpr bool valid_subst(std::string_view s) {
    if (s.size() != 3) {
        return false;
    }
    for (const char c : s) {
        if (c <= ' ' || c > '~' || in_base64_alphabet(c)) {
            return false;
        }
    }
    return s[0] != s[1] && s[0] != s[2] && s[1] != s[2];
}
// Exactly kKeyBytes / 2 characters of well-formed UTF-8, each of them one
// two-byte unit (no character beyond U+FFFF).
constexpr bool valid_key(std::string_view s) {
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        // The lead byte gives the length. 0xC0 and 0xC1 could only begin overlong forms, and leads
        // from 0xF0 up stand for characters that do not fit one two-byte unit, so both are
        // refused.
        if (c < 0x80) {
            len = 1;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else {
            return false;
        }
        if (i + len > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += len;
        ++chars;
    }
    return chars == kKeyBytes / 2;
}
// These checks run at compile time, so a build with malformed settings stops here and portal_keys
// can rely on their form.
static_assert(valid_seq(VELMAR_PORTAL_XOR_SEQ),
              "VELMAR_PORTAL_XOR_SEQ must hold 10 hexadecimal digits");
static_assert(valid_subst(VELMAR_PORTAL_B64_SUBST),
              "VELMAR_PORTAL_B64_SUBST must hold 3 distinct printable characters outside Base64");
static_assert(valid_key(VELMAR_PORTAL_XOR_KEY),
              "VELMAR_PORTAL_XOR_KEY must hold 20 characters of UTF-8, none beyond U+FFFF");

// The settings in the form the scrambling loops use. subst[i] stands in for '=', '+' and '/' in
// that order, which must match kStandsFor in decodemessage and encodemessage_bytes.
struct PortalKeys {
    std::array<unsigned char, kKeyBytes> key{};
    std::array<unsigned char, kSeqBytes> seq{};
    wxUniChar subst[3] = {'=', '+', '/'};
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

const PortalKeys& portal_keys() {
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once even when threads race for it.
    static const PortalKeys keys = [] {
        PortalKeys k;
        // The key is a text used as two-byte units, low byte first.
        const wxString text = wxString::FromUTF8(VELMAR_PORTAL_XOR_KEY);
        for (std::size_t i = 0; i < kKeyBytes / 2 && i < text.length(); ++i) {
            const auto unit = static_cast<uint32_t>(text[i].GetValue()) & 0xFFFFu;
            // A character U+4E2D, for example, is stored as 0x2D and then 0x4E.
            k.key[2 * i] = static_cast<unsigned char>(unit & 0xFF);
            k.key[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
        }
        const std::string seq = VELMAR_PORTAL_XOR_SEQ;
        for (std::size_t i = 0; i < kSeqBytes && 2 * i + 1 < seq.size(); ++i) {
            const int hi = hex_value(seq[2 * i]);
            const int lo = hex_value(seq[2 * i + 1]);
            if (hi >= 0 && lo >= 0) {
                // Two digits make one byte: "1f" gives 1 * 16 + 15 = 31.
                k.seq[i] = static_cast<unsigned char>(hi * 16 + lo);
            }
        }
        const wxString subst = wxString::FromUTF8(VELMAR_PORTAL_B64_SUBST);
        for (std::size_t i = 0; i < 3 && i < subst.length(); ++i) {
            k.subst[i] = subst[i];
        }
        return k;
    }();
    return keys;
}

bool is_kept_in_query(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == ':';
}

// Decodes UTF-8 up to end; each broken or overlong sequence gives U+FFFD.
wxString decode_utf8_lossy(const unsigned char* p, std::size_t n) {
    std::wstring out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        uint32_t cp = 0;
        // The smallest code point that needs this length; a lower result means an overlong form,
        // such as 0xC0 0x80 for zero.
        uint32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        }
        // len stays 0 for a stray continuation byte or an impossible lead. The length test comes
        // first, so the loop below does not read past n.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
        }
        // Overlong forms, values beyond Unicode's last code point and surrogate halves are well
        // formed bit by bit, so they have to be refused by value.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (ok) {
            out.push_back(static_cast<wchar_t>(cp));
            i += len;
        } else {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            // Only one byte is skipped, so decoding resumes at the next possible start. E4 B8
            // followed by "A" gives two U+FFFD and then "A"; skipping three bytes would swallow
            // the letter.
            ++i;
        }
    }
    return wxString(out);
}

// An empty body is the one sign of failure looked at here, which is why the callers do not inspect
// their error code.
wxString reply_or_marker(const wxString& builder, const std::string& body, bool cr_to_blank) {
    if (body.empty()) {
        return portal_marker(builder);
    }
    return portal_reply_text(body, cr_to_blank);
}

// Resolution that never throws: an exception counts as a failed resolution.
KeyValMap resolve_quietly(const std::string& host, const std::string& service) {
    boost::system::error_code ec;
    try {
        return NET::httpclient().dnsresolve(host, service, ec);
    } catch (const std::exception&) {
        KeyValMap empty;
        // Both keys are present but empty, so callers store empty addresses, and wan_request then
        // skips its request.
        empty["IPv4"] = "";
        empty["IPv6"] = "";
        return empty;
    }
}

// A GET with the record's session cookie; the reply's new cookie, if any,
// goes back into the record.
std::string get_with_session_cookie(gCommon& com, const std::string& host,
                                    const std::string& service, const std::string& target,
                                    boost::system::error_code& ec) {
    wxString cookie = com.GetCookie();
    // Kept for comparison, because get_via may change cookie. The record is written only when the
    // value differs, and not at all when get_via throws.
    const wxString sent = cookie;
    std::string body =
        NET::httpclient::get_via(host, service, target, cookie, NET::HttpLimits{}, ec);
    if (cookie != sent) {
        com.SetCookie(cookie);
    }
    return body;
}

// A GET whose reply matters only for the cookie it sets.
void send_discarded(gCommon& com, const char* target) {
    boost::system::error_code ec;
    try {
        (void)get_with_session_cookie(com, portal_host(), "80", target, ec);
    } catch (const std::exception&) {
        // Ignored like any other failure of these requests.
    }
}

// Runs one WAN-address request and puts the outcome in field. With no server, an empty reply or a
// marker, field keeps its old value; a reply that holds no address of the family sets it to "".
void wan_request(gCommon& com, const wxString& server, wxString (*builder)(gCommon&),
                 const char* name, const char* key, const char* log_name, NET::IpFamily family,
                 wxString& field) {
    if (server.empty()) {
        return;
    }
    const wxString reply = builder(com);
    com.vSavelog(wxString::Format("%s:%s", name, reply));
    // name is "http_" + the builder's short name, whose marker is checked.
    if (reply.empty() || reply.Contains(portal_marker(wxString(name).Mid(5)))) {
        return;
    }
    field = wan_reply_value(com, reply, key, family);
    com.vSavelog(wxString::Format("%s=%s", log_name, field));
}

} // namespace

std::optional<std::string> address_text(const wxString& value, NET::IpFamily family) {
    std::string bytes;
    for (const wxUniChar ch : value) {
        const wxUint32 v = ch.GetValue();
        // Refusing these first means the cast below loses nothing, so the bytes tested are exactly
        // the characters of value.
        if (v == 0 || v > 0x7F) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(v));
        if (bytes.size() > 64) {
            return std::nullopt; // longer than any address; spares the rest
        }
    }
    if (!NET::is_ip_literal(bytes, family)) {
        return std::nullopt;
    }
    return bytes;
}

namespace {

// Blanks, control characters, the invisible characters that make an
// address read differently from what it opens, the characters no address
// holds, and the quotes and backslash that a command line would interpret.
bool bRefusedChar(wxUniChar ch) {
    const uint32_t c = ch.GetValue();
    // The second range covers DEL, the C1 control characters and the no-break space.
    if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) {
        return true;
    }
    switch (c) {
    case '"':
    case '\'':
    case '\\':
    case '<':
    case '>':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case 0x00AD:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        break;
    }
    // Together these ranges hold the typographic spaces, the zero-width characters and the marks
    // that change the writing direction.
    return (c >= 0x2000 && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F);
}

// An empty text passes, so both a missing port and a bare ":" at the end are accepted.
bool bDigits(const wxString& s) {
    for (wxUniChar ch : s) {
        if (ch < '0' || ch > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

bool bBrowserAddressOk(const wxString& address) {
    if (address.empty() || address.length() > kBrowserAddressMax) {
        return false;
    }
    for (wxUniChar ch : address) {
        if (bRefusedChar(ch)) {
            return false;
        }
    }
    // The scheme is matched in any letter case, while the parts below are cut from the address
    // itself.
    const wxString lower = address.Lower();
    size_t schemeLen = 0;
    if (lower.StartsWith("http://")) {
        schemeLen = 7;
    } else if (lower.StartsWith("https://")) {
        schemeLen = 8;
    } else {
        return false;
    }
    const wxString rest = address.Mid(schemeLen);
    const size_t end = rest.find_first_of("/?#");
    const wxString authority = end == wxString::npos ? rest : rest.Left(end);
    // A user part shows one host name in front of another.
    if (authority.find('@') != wxString::npos) {
        return false;
    }
    wxString host;
    wxString port;
    // Brackets enclose an IPv6 address, whose colons must not be taken for the port's.
    // "[::1]:8080" gives host "::1" and port "8080"; anything but ":" after the bracket is
    // refused.
    if (authority.StartsWith("[")) {
        const size_t close = authority.find(']');
        if (close == wxString::npos) {
            return false;
        }
        host = authority.Mid(1, close - 1);
        const wxString after = authority.Mid(close + 1);
        if (!after.empty()) {
            if (!after.StartsWith(":")) {
                return false;
            }
            port = after.Mid(1);
        }
    } else {
        // The first colon splits host from port. An IPv6 address without brackets, such as "::1",
        // therefore leaves an empty host and is refused, and in "a:b:1" the port "b:1" fails the
        // digit test.
        const size_t colon = authority.find(':');
        host = colon == wxString::npos ? authority : authority.Left(colon);
        port = colon == wxString::npos ? wxString() : authority.Mid(colon + 1);
    }
    return !host.empty() && bDigits(port);
}

wxString wan_reply_value(const gCommon& com, const wxString& reply, const char* key,
                         NET::IpFamily family) {
    // The reply is unscrambled, split into its pairs and searched for key. A value that is missing
    // or empty is returned as it is, without the log line below.
    const wxString value = getvalfromkey(processkeyval(decodemessage(reply)), key);
    // The value goes on into later queries and the report: anything but an
    // address of its family counts as no answer.
    if (!value.empty() && !address_text(value, family)) {
        com.vSavelog(wxString::Format("[get_wan_ip]%s not stored: not an %s address", key,
                                      family == NET::IpFamily::v4 ? "IPv4" : "IPv6"));
        return "";
    }
    return value;
}

wxString portal_marker(const wxString& builder) {
    return "error_http_" + builder;
}

std::string portal_host() {
    return VELMAR_PORTAL_HOST;
}

std::string web_server_host() {
    return textDecode(VELMAR_WEB_HOST_ENC);
}

wxString portal_query_value(const wxString& value) {
    static const char* const kHex = "0123456789ABCDEF";
    wxString out;
    for (const char ch : szLocaleOrUtf8Bytes(value)) {
        // Without the cast a byte from 0x80 up could be negative, and c >> 4 would index outside
        // kHex. A blank, 0x20, becomes "%20".
        const auto c = static_cast<unsigned char>(ch);
        if (is_kept_in_query(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

wxString portal_target(const wxString& path, const QueryPairs& pairs) {
    wxString target = path;
    bool first = true;
    for (const auto& [key, value] : pairs) {
        target += first ? "?" : "&";
        // Only the value is encoded, so keys must already be fit for a query. "/p" with a = 1 and
        // b = "x y" becomes "/p?a=1&b=x%20y".
        target += key + "=" + portal_query_value(value);
        first = false;
    }
    return target;
}

wxString portal_reply_text(const std::string& body, bool cr_to_blank) {
    const std::size_t end = body.find('\0');
    const std::size_t n = end == std::string::npos ? body.size() : end;
    wxString text = decode_utf8_lossy(reinterpret_cast<const unsigned char*>(body.data()), n);
    // These two control characters are the portal's separators; they are replaced after decoding
    // so that the text reads as key=value pairs joined by ";".
    text.Replace(wxString(wxUniChar(0x1E)), ";");
    text.Replace(wxString(wxUniChar(0x1F)), "=");
    if (cr_to_blank) {
        text.Replace("\r", " ");
    }
    return text;
}

wxString portal_get(gCommon& com, const wxString& builder, const std::string& host,
                    const wxString& target, bool cr_to_blank, const std::string& service) {
    std::string body;
    boost::system::error_code ec;
    try {
        // ec is not read: a failure shows as an empty body, and an exception is turned into one,
        // so both end as the builder's marker.
        body = get_with_session_cookie(com, host, service, szLocaleOrUtf8Bytes(target), ec);
    } catch (const std::exception&) {
        body.clear();
    }
    return reply_or_marker(builder, body, cr_to_blank);
}

wxString portal_post(const gCommon& com, const wxString& builder, const std::string& host,
                     const wxString& target, const wxString& body, const std::string& service) {
    std::string reply;
    boost::system::error_code ec;
    try {
        // The cookie is passed by value of the record's current one; com is const, so a POST
        // leaves the record's cookie unchanged.
        reply = NET::httpclient::post_via(host, service, szLocaleOrUtf8Bytes(target),
                                          szLocaleOrUtf8Bytes(body), com.GetCookie(),
                                          NET::HttpLimits{}, ec);
    } catch (const std::exception&) {
        reply.clear();
    }
    return reply_or_marker(builder, reply, false);
}

wxString decodemessage(const wxString& payload) {
    const PortalKeys& keys = portal_keys();
    wxString text = payload;
    static const char kStandsFor[3] = {'=', '+', '/'};
    for (int i = 0; i < 3; ++i) {
        text.Replace(wxString(keys.subst[i]), wxString(kStandsFor[i]));
    }
    // Tested before the conversion, so that each character becomes exactly one byte for the
    // decoder.
    if (!text.IsAscii()) {
        return kWrongStringType;
    }
    const std::string ascii = text.ToStdString();
    // Strict mode also refuses blanks and line breaks inside the payload; a refused payload gives
    // an empty buffer, caught below.
    const wxMemoryBuffer decoded =
        wxBase64Decode(ascii.data(), ascii.size(), wxBase64DecodeMode_Strict);
    const std::size_t total = decoded.GetDataLen();
    if (total == 0) {
        return kWrongStringType;
    }
    const auto* bytes = static_cast<const unsigned char*>(decoded.GetData());
    // The subtraction is unsigned and would wrap for short input. With 33 decoded bytes or fewer n
    // is 0, and the result is an empty text rather than the error text.
    const std::size_t n = total < kTrailerBytes + 1 ? 0 : total - kTrailerBytes;
    // Sized to the payload, so a long bulletin does not cost the keys after
    // it; the HTTP client's body limit bounds it.
    std::vector<unsigned char> work(n);
    for (std::size_t j = 0; j < n; ++j) {
        // XOR undoes itself, so this is the same step as in encodemessage_bytes; both must count j
        // from the first message byte.
        work[j] = static_cast<unsigned char>(bytes[j] ^ keys.key[j % kKeyBytes] ^
                                             keys.seq[j % kSeqBytes]);
    }
    std::wstring message;
    // Joins two bytes to one character, low byte first: 0x26 0x00 gives "&". An odd last byte is
    // dropped.
    for (std::size_t j = 0; j + 1 < n; j += 2) {
        message.push_back(static_cast<wchar_t>(work[j] + 256u * work[j + 1]));
    }
    if (message.empty()) {
        return {};
    }
    // Past the prefix, the first "&" and the filler after it; with no "&"
    // the text from its second character.
    const std::size_t amp = message.find(L'&');
    // In "VELMAR&;k=v" the "&" is at index 6, so the text starts at 8, after the filler ";". The
    // test below covers a message that ends before that point.
    const std::size_t from = amp == std::wstring::npos ? 1 : amp + 2;
    if (from >= message.size()) {
        return {};
    }
    return wxString(message.substr(from));
}

wxString encodemessage_bytes(const std::string& message) {
    const PortalKeys& keys = portal_keys();
    std::string data;
    data.reserve(message.size() + kTrailerBytes);
    for (std::size_t j = 0; j < message.size(); ++j) {
        data.push_back(static_cast<char>(static_cast<unsigned char>(message[j]) ^
                                         keys.key[j % kKeyBytes] ^ keys.seq[j % kSeqBytes]));
    }
    for (std::size_t t = 0; t < kTrailerBytes; ++t) {
        // The values only fill the space, since decodemessage ignores them; the mask wraps them to
        // a byte, so t = 7 gives 270 and then 14.
        data.push_back(static_cast<char>((t * 37 + 11) & 0xFF));
    }
    wxString b64 = wxBase64Encode(data.data(), data.size());
    static const char kStandsFor[3] = {'=', '+', '/'};
    for (int i = 0; i < 3; ++i) {
        b64.Replace(wxString(kStandsFor[i]), wxString(keys.subst[i]));
    }
    return b64;
}

wxString encodemessage(const wxString& keyvals, const wxString& prefix) {
    // The ";" is the filler that decodemessage skips. prefix must not contain "&", because
    // decoding cuts at the first one: with prefix "A&B" the result would begin with "&;".
    const wxString text = prefix + "&;" + keyvals;
    std::string message;
    message.reserve(2 * text.length());
    for (const wxUniChar ch : text) {
        // Each character becomes one two-byte unit, so only characters up to U+FFFF come back
        // unchanged from decodemessage.
        const auto unit = static_cast<uint32_t>(ch.GetValue()) & 0xFFFFu;
        message.push_back(static_cast<char>(unit & 0xFF));
        message.push_back(static_cast<char>(unit >> 8));
    }
    return encodemessage_bytes(message);
}

wxString http_wan_ipv4(gCommon& com) {
    // The host is the resolved IPv4 address, not the name, which makes the connection use that
    // family; http_wan_ipv6 does the same for IPv6.
    const std::string host = szLocaleOrUtf8Bytes(com.szWebServerIpV4);
    return portal_get(com, "wan_ipv4", host, "/app/get_ip.aspx");
}

wxString http_wan_ipv6(gCommon& com) {
    const std::string host = szLocaleOrUtf8Bytes(com.szWebServerIpV6);
    return portal_get(com, "wan_ipv6", host, "/app/get_ip.aspx");
}

void vReportUserWanIP(gCommon& com) {
    com.vSavelog("vReportUserWanIP");
    const KeyValMap map = resolve_quietly(web_server_host(), "80");
    // Must be set before get_wan_ip, which reads both fields and leaves out a family whose address
    // is empty.
    com.szWebServerIpV4 = getvalfromkey(map, "IPv4");
    com.szWebServerIpV6 = getvalfromkey(map, "IPv6");
    com.vSavelog("WebServerIpV4:" + com.szWebServerIpV4);
    com.vSavelog("WebServerIpV6:" + com.szWebServerIpV6);
    get_wan_ip(com);
}

void get_wan_ip(gCommon& com) {
    wan_request(com, com.szWebServerIpV4, &http_wan_ipv4, "http_wan_ipv4", "wan_ipv4", "WanIPv4",
                NET::IpFamily::v4, com.wan_ipv4);
    wan_request(com, com.szWebServerIpV6, &http_wan_ipv6, "http_wan_ipv6", "wan_ipv6", "WanIPv6",
                NET::IpFamily::v6, com.wan_ipv6);
}

void get_ftpserver_ip(gCommon& com) {
    com.vSavelog("get_ftpserver_ip");
    // Resolves the host in gFtpPara.url as it is at this moment, so a later change of url needs
    // another call. A failed resolution that throws empties both addresses.
    const KeyValMap map = resolve_quietly(szLocaleOrUtf8Bytes(com.gFtpPara.url), "21");
    com.szFtp2ServerIPv4 = getvalfromkey(map, "IPv4");
    com.szFtp2ServerIPv6 = getvalfromkey(map, "IPv6");
    com.vSavelog("Ftp2ServerIPv4:" + com.szFtp2ServerIPv4);
    com.vSavelog("Ftp2ServerIPv6:" + com.szFtp2ServerIPv6);
}

void send_http_b1(gCommon& com) {
    send_discarded(com, "/initialize.aspx");
}

void send_http_b2(gCommon& com) {
    send_discarded(com, "/initialize_vspdf.aspx");
}

void send_http_b3(gCommon& com) {
    send_discarded(com, "/keeptrack.aspx");
}

void reset_session(gCommon& com) {
    // The order counts: a cookie set by the first reply is stored in the record and sent with the
    // second request.
    send_http_b1(com);
    send_http_b2(com);
}

} // namespace WEXA

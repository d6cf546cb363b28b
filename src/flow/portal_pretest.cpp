/*
 * Runs the exchanges with the portal that come before a speed test and stores their results in the
 * shared gCommon object. version_exchange fetches the version data and agreement and picks the
 * next screen; send_http_a1 passes that screen on and then, if the portal replied, looks up the
 * network name by whois. send_http_a2 builds its query from that stored name, so a name found
 * earlier goes out with it, and fills gFtpPara from the reply or from built-in values.
 * send_http_GetTraceConfig does the same kind of exchange for the trace settings, and
 * vLoadParaFile overwrites settings from a local file. The number parsers at the top decide which
 * received values are accepted and which are replaced by a fallback.
 */
#include "flow/portal_pretest.h"

#include "flow/portal.h"

#include "net/isp.h"
#include "velmar_settings.h"
#include "wexa_codec.h"
#include "wexa_helpers.h"
#include "wexa_tables.h"

#include <wx/tokenzr.h>

#include <boost/system/system_error.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace WEXA {

namespace {

// No test time longer than this is used, from the portal or the file.
constexpr uint64_t kMaxDurationSeconds = 300;
// Upper limit for dl_session and ul_session in getpara_a2: a portal value of 25 is cut to 20.
constexpr int64_t kSessionCap = 20;
// Length limit in usable_isp_name; a name of exactly 64 characters still passes.
constexpr std::size_t kMaxIspName = 64;

// Converts with the C library's current locale, so the bytes depend on the locale set at run time;
// widen is the reverse step.
std::string narrow(const wxString& text) {
    if (text.empty()) {
        return {};
    }
    const wxScopedCharBuffer buf = text.mb_str(wxConvLibc);
    return std::string(buf.data(), buf.length());
}

wxString widen(const std::string& text) {
    return wxString(text.c_str(), wxConvLibc);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The whole text as digits only (no sign, no blanks), without overflow.
bool parse_unsigned_whole(const std::string& s, uint64_t& out) {
    // from_chars would refuse a sign for an unsigned type anyway; this check also covers empty
    // text before front() is read.
    if (s.empty() || !is_digit(s.front())) {
        return false;
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// The whole text as [sign] digits, without overflow.
bool parse_signed_whole(const std::string& s, int64_t& out) {
    std::size_t start = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        start = 1;
    }
    // Requiring a digit right after the sign refuses a lone "-" and "+-5"; without it the second
    // sign would reach from_chars and be read as a minus.
    if (start >= s.size() || !is_digit(s[start])) {
        return false;
    }
    // from_chars takes "-" but not "+"; keep the sign ourselves.
    const std::string digits = (negative ? "-" : "") + s.substr(start);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && end == digits.data() + digits.size();
}

// The whole text as a decimal number: [sign] digits [. digits] or
// [sign] . digits, with an optional exponent. Never "inf", "nan" or hex.
bool parse_decimal_whole(const std::string& s, double& out) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    // Start of the number after the sign. from_chars does not take "+", so the conversion begins
    // here and the sign is put back at the end.
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits before and after the point are counted together, so one on either side is enough.
    // From here on the text cannot be empty, which makes the later s[0] valid.
    if (digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        if (i >= s.size() || !is_digit(s[i])) {
            return false;
        }
        while (i < s.size() && is_digit(s[i])) {
            ++i;
        }
    }
    if (i != s.size()) {
        return false;
    }
    const bool negative = s[0] == '-';
    const std::string body = s.substr(mantissa);
    double v = 0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // A value out of range, such as "1e999", has the right shape but fails here.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(v)) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

// Non-ASCII text becomes a single control character that no parser here accepts, so it fails like
// any other malformed number. Empty text stays empty.
std::string ascii_of(const wxString& text) {
    return text.IsAscii() ? text.ToStdString() : std::string("\x01");
}

// A test time of the portal: digits only and at most the longest test time.
bool portal_duration(gCommon& com, const wxString& key, const wxString& value, uint64_t& out) {
    uint64_t v = 0;
    if (!parse_unsigned_whole(ascii_of(value), v)) {
        return false;
    }
    if (v > kMaxDurationSeconds) {
        com.vSavelog(wxString::Format("[getpara_a2]%s above %llu s is not used", key,
                                      static_cast<unsigned long long>(kMaxDurationSeconds)));
        return false;
    }
    out = v;
    return true;
}

// The parameter file's integers: the leading [blanks] [sign] digits,
// saturated to 32 bits; no digits reads as 0.
int32_t file_integer(const std::string& token) {
    std::size_t i = 0;
    // strchr also finds the terminating zero of its list, so a zero character in the token would
    // count as a blank without the last test.
    while (i < token.size() && std::strchr(" \t\n\v\f\r", token[i]) != nullptr && token[i] != 0) {
        ++i;
    }
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    int64_t v = 0;
    // One above the 32-bit maximum, so that -2147483648 can still be reached after negation.
    // Clamping at each digit also keeps v * 10 far inside 64 bits, however long the digit run is.
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    while (i < token.size() && is_digit(token[i])) {
        v = v * 10 + (token[i] - '0');
        if (v > kLimit) {
            v = kLimit;
        }
        ++i;
    }
    if (negative) {
        return static_cast<int32_t>(
            -v < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min() : -v);
    }
    // A positive value held at the limit is brought down by one here: "99999999999" gives
    // 2147483647.
    return static_cast<int32_t>(
        v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : v);
}

// The file's pair: pieces cut at ",", empty pieces skipped; upload first.
std::pair<std::string, std::string> file_pair(const std::string& token) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos <= token.size() && pieces.size() < 2) {
        std::size_t comma = token.find(',', pos);
        if (comma == std::string::npos) {
            comma = token.size();
        }
        // A comma at pos means an empty piece. When no comma is left, pos ends one past the size
        // and stops the loop.
        if (comma > pos) {
            pieces.push_back(token.substr(pos, comma - pos));
        }
        pos = comma + 1;
    }
    pieces.resize(2);
    return {pieces[0], pieces[1]};
}

// A test time from the file: a signed value or one above the longest test
// time gives 0.
uint64_t file_duration(gCommon& com, const char* which, const std::string& piece) {
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) {
        ++i;
    }
    // Checked here because file_integer would accept the sign: "+5" gives 0, not 5.
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        return 0;
    }
    const int32_t v = file_integer(piece);
    // Still reachable: file_integer skips more kinds of blanks than the loop above, so a minus
    // after a vertical tab is only seen there.
    if (v < 0) {
        return 0;
    }
    if (static_cast<uint64_t>(v) > kMaxDurationSeconds) {
        com.vSavelog(wxString::Format("[vLoadParaFile]%s TestSec above %llu s is not used", which,
                                      static_cast<unsigned long long>(kMaxDurationSeconds)));
        return 0;
    }
    return static_cast<uint64_t>(v);
}

// With a delimiter that is not a blank, wxTOKEN_DEFAULT keeps empty pieces in the middle: "a,,b"
// adds three entries, the second one empty. file_pair, in contrast, skips them.
void append_pieces(TextList& list, const wxString& value) {
    wxStringTokenizer tok(value, ",", wxTOKEN_DEFAULT);
    while (tok.HasMoreTokens()) {
        list.push_back(tok.GetNextToken());
    }
}

// The fallback covers a missing key, non-ASCII text, trailing characters and overflow: for
// Tracetcp_port, "80x" gives 443, not 80.
int64_t trace_number(const wxString& value, int64_t fallback) {
    int64_t v = 0;
    if (value.empty() || !parse_signed_whole(ascii_of(value), v)) {
        return fallback;
    }
    return v;
}

// Call this only inside a catch block: it rethrows the exception being handled to find its type,
// and a bare throw with none active ends the program.
void trace_exception(const gCommon& com, const char* who) {
    try {
        throw;
    } catch (const std::exception& e) {
        com.vSavelog(wxString::Format("[%s]stopped by an exception: %s", who, e.what()));
    } catch (...) {
        com.vSavelog(wxString::Format("[%s]stopped by an exception", who));
    }
}

} // namespace

// ---- Version check, agreement and ISP lookup ----

double version_number(const wxString& text) {
    const std::string s = text.IsAscii() ? text.ToStdString() : std::string();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
        ++i;
    }
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
    }
    if (i == start) {
        return 0;
    }
    std::size_t end = i;
    // The point belongs to the number only when a digit follows; otherwise the text ends at the
    // whole part.
    if (i < s.size() && s[i] == '.' && i + 1 < s.size() && is_digit(s[i + 1])) {
        end = i + 1;
        while (end < s.size() && is_digit(s[end])) {
            ++end;
        }
    }
    double v = 0;
    const auto [p, ec] =
        std::from_chars(s.data() + start, s.data() + end, v, std::chars_format::fixed);
    if (ec != std::errc() || !std::isfinite(v)) {
        return 0;
    }
    (void)p;
    return v;
}

wxString built_in_agreement() {
    wxString text;
    for (int32_t i = 0; i < giAgreementLineLen; ++i) {
        text += gMyAgreement[i];
    }
    return text;
}

wxString update_page(const gCommon& com) {
    return com.update_url.empty() ? wxString(VELMAR_DOWNLOAD_PAGE) : com.update_url;
}

// Compares against the minimum first, so a version below both limits fails rather than warns. With
// 2.0 installed, a minimum of 1.5 and a server version of 2.5 lead to the warning, or straight to
// the test in the automatic mode.
NextScreen ver_check(gCommon& com) {
    const double app = version_number(com.App_ver);
    // This failure also holds in the automatic mode, which skips only the warning and the
    // agreement.
    if (app < version_number(com.ver_min)) {
        return NextScreen::ver_fail;
    }
    if (app < version_number(com.ver_server)) {
        com.szAgreementShow = com.agreement;
        if (com.AutoTest) {
            // No one can accept the agreement in the automatic mode, so it is marked as accepted
            // before the test starts.
            com.bAgreed = true;
            return NextScreen::test;
        }
        return NextScreen::ver_alarm;
    }
    com.vSavelog("[ver_check]before show_agreement");
    com.szAgreementShow = com.agreement;
    return show_agreement(com, 3);
}

// type 1: version failure; 2: version warning, or the test in the automatic
// mode; 3: the agreement screen until it is accepted and at the first run,
// never in the automatic mode; other types: nothing.
NextScreen show_agreement(gCommon& com, int type) {
    switch (type) {
    case 1:
        return NextScreen::ver_fail;
    case 2:
        if (!com.AutoTest) {
            return NextScreen::ver_alarm;
        }
        com.bAgreed = true;
        return NextScreen::test;
    case 3:
        if (com.bFirstRun || !com.bAgreed) {
            if (!com.AutoTest) {
                com.vSavelog("[show_agreement]before vStateAnnounce");
                return NextScreen::announce;
            }
            com.bAgreed = true;
            return NextScreen::test;
        }
        return NextScreen::test;
    default:
        return NextScreen::none;
    }
}

wxString http_a1(const gCommon& com, const PortalAddress& at) {
    const wxString target =
        "/app/get_testid2.aspx?APP_Platform=mac&App_ver=" + portal_query_value(com.App_ver);
    return portal_get("a1", at.host, target, true, at.service);
}

// The reply has two layers: the outer pairs hold the agreement as plain text and "code", whose
// decoded content is a second set of pairs with the versions, addresses and whois servers. A key
// missing from the inner set still overwrites its field with what getvalfromkey returns for it.
NextScreen getpara_a1(gCommon& com, const wxString& reply) {
    const KeyValMap outer = processkeyval(reply);
    const wxString code = getvalfromkey(outer, "code");
    const wxString agreement = getvalfromkey(outer, "agreement");
    if (agreement.empty()) {
        com.vSavelog("[getpara_a1]no agreement in the reply, the built-in one is used");
        com.agreement = built_in_agreement();
    } else {
        com.agreement = agreement;
    }
    const wxString decoded = decodemessage(code);
    com.vSavelog("[getpara_a1]http_a1 decode response:" + decoded);
    const KeyValMap inner = processkeyval(decoded);
    com.ver_server = getvalfromkey(inner, "ver_server");
    com.ver_min = getvalfromkey(inner, "ver_min");
    com.update_url = getvalfromkey(inner, "update_url");
    com.Ad_URL1 = getvalfromkey(inner, "Ad_URL1");
    com.Ad_URL2 = getvalfromkey(inner, "Ad_URL2");
    com.Ad_End_URL = getvalfromkey(inner, "Ad_End_URL");
    com.Info_URL = getvalfromkey(inner, "Info_URL");
    com.Ipv6_Enable = getvalfromkey(inner, "Ipv6_Enable");
    com.announcement = getvalfromkey(inner, "announcement");
    com.Whois_Server1 = getvalfromkey(inner, "Whois_Server1");
    com.Whois_Server2 = getvalfromkey(inner, "Whois_Server2");
    com.Whois_Server3 = getvalfromkey(inner, "Whois_Server3");
    com.wan_ip = getvalfromkey(inner, "wan_ip");
    // Set before ver_check because its failure path returns without setting the text to show.
    com.szAgreementShow = com.agreement;
    // The portal sends the word "EMPTY" when there is nothing to announce; it must not be shown as
    // text.
    if (com.announcement == "EMPTY") {
        com.announcement.clear();
    }
    com.vSavelog("[getpara_a1]before ver_check");
    return ver_check(com);
}

// Used when the portal gave no usable reply. No version is compared, so only the agreement decides
// the next screen; its built-in text is loaded only while it has not been accepted.
NextScreen a1_fallback(gCommon& com) {
    com.Ipv6_Enable = "D";
    if (!com.bAgreed) {
        com.agreement = built_in_agreement();
        com.szAgreementShow = com.agreement;
    }
    return show_agreement(com, 3);
}

// Takes the first "netname:" in the answer, in lower case only, and the rest of that line without
// outer blanks. False means there is no tag or no line end after it, as in an answer cut short.
// "netname:   \n" returns true with an empty name.
bool whois_netname(const std::string& answer, std::string& name) {
    static const char kTag[] = "netname:";
    const std::size_t at = answer.find(kTag);
    if (at == std::string::npos) {
        return false;
    }
    const std::size_t from = at + sizeof(kTag) - 1;
    const std::size_t lf = answer.find('\n', from);
    if (lf == std::string::npos) {
        return false;
    }
    static const char kSpace[] = " \t\n\v\f\r";
    std::string text = answer.substr(from, lf - from);
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        name.clear();
        return true;
    }
    const std::size_t last = text.find_last_not_of(kSpace);
    name = text.substr(first, last - first + 1);
    return true;
}

// "&", ";" and "=" are refused because they separate pairs in key and value texts, and the name is
// later sent as a query value. An empty name passes; a2_target then leaves out the Isp pair.
bool usable_isp_name(const std::string& name) {
    if (name.size() > kMaxIspName) {
        return false;
    }
    for (const char ch : name) {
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

// Needs wan_ip and the whois servers that getpara_a1 stores. User_isp changes only after the
// address, the answer and the name have passed their checks; each earlier return leaves the old
// name in place.
void lookup_isp(gCommon& com, const std::string& whois_service) {
    const std::optional<std::string> address = whois_query(com);
    if (!address) {
        com.vSavelog("[get_isp]no lookup: wan_ip is not an IP address");
        return;
    }
    const std::string& query = *address;
    std::string answer;
    // Servers are asked in order until one gives a non-empty answer. An answer without a netname
    // line also ends the search.
    for (const wxString* server : {&com.Whois_Server1, &com.Whois_Server2, &com.Whois_Server3}) {
        boost::system::error_code ec;
        try {
            answer =
                NET::isp::query_via(narrow(*server), whois_service, query, NET::WhoisLimits{}, ec);
        } catch (const boost::system::system_error&) {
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

// Never lets a failure of the exchange itself escape: an empty reply, the portal marker or an
// exception all lead to a1_fallback. replied becomes true only after getpara_a1 has finished, so
// it also tells that wan_ip and the whois servers were stored.
A1Result version_exchange(gCommon& com, const PortalAddress& at) {
    A1Result result;
    try {
        com.vSavelog("[send_http_a1]");
        const wxString reply = http_a1(com, at);
        if (reply.empty() || reply.Contains(portal_marker("a1"))) {
            result.next = a1_fallback(com);
        } else {
            result.next = getpara_a1(com, reply);
            result.replied = true;
        }
    } catch (...) {
        trace_exception(com, "send_http_a1");
        // Drops anything set before the exception. If the fallback throws as well, the default
        // result is returned.
        result = A1Result{};
        try {
            result.next = a1_fallback(com);
        } catch (...) {
            trace_exception(com, "send_http_a1");
        }
    }
    return result;
}

void send_http_a1(gCommon& com, const std::function<void(NextScreen)>& enter,
                  const PortalAddress& at, const std::string& whois_service) {
    try {
        const A1Result result = version_exchange(com, at);
        // The screen is entered before the whois lookup, so slow whois servers do not hold it
        // back. The lookup runs only after a real reply, since the fallback brings no address or
        // servers.
        enter(result.next);
        if (result.replied) {
            get_isp(com, whois_service);
        }
        com.vSavelog("[send_http_a1]end");
    } catch (...) {
        trace_exception(com, "send_http_a1");
    }
}

// ---- Test parameters ----

wxString a2_target(const gCommon& com, const wxString& path) {
    QueryPairs pairs;
    pairs.emplace_back("App_ver", com.App_ver);
    const wxString isp = com.GetUserIsp();
    if (!isp.empty()) {
        pairs.emplace_back("Isp", isp);
    }
    pairs.emplace_back("wan_ipv4", com.wan_ipv4);
    pairs.emplace_back("wan_ipv6", com.wan_ipv6);
    return portal_target(path, pairs);
}

wxString http_a2(const gCommon& com, const PortalAddress& at) {
    const wxString target = a2_target(com);
    com.vSavelog("[http_a2]url:" + target);
    return portal_get("a2", at.host, target, false, at.service);
}

// For the log only. "uid=a;pwd=b=c" becomes "uid=a;pwd=" plus the mask: everything up to the next
// ";" is hidden.
wxString mask_password_pairs(const wxString& keyvals) {
    const PieceList pairs = split(keyvals, ";");
    wxString out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) {
            out += ";";
        }
        const wxString& pair = pairs[i];
        // BeforeFirst returns the whole text when there is no "=", so the second test keeps a bare
        // "pwd" from being taken for a pair.
        if (pair.BeforeFirst('=') == "pwd" && pair.Contains("=")) {
            out += wxString("pwd=") + kPasswordMask;
        } else {
            out += pair;
        }
    }
    return out;
}

// The rates come as "down,up", the reverse of the parameter file's order. Slow lines get small
// buffers and one session; faster ones keep the session count, so the sessions must be set before
// this call. "12288,4096" gives 131072 down and 32768 up with sessions unchanged; "1024,64" gives
// 4096 and 8192 with one session each.
void vSetBufferSizeAndSession(FtpTestPara& para, const wxString& rates) {
    const PieceList pieces = split(rates, ",");
    if (pieces.empty()) {
        para.lDLBufferSize = 0;
        para.lULBufferSize = 0;
        return;
    }
    // A missing or malformed piece counts as 0, which selects the middle buffer sizes below rather
    // than the slowest class.
    auto rate = [&pieces](std::size_t i) {
        int64_t v = 0;
        if (i >= pieces.size() || !parse_signed_whole(ascii_of(pieces[i]), v)) {
            return int64_t{0};
        }
        return v;
    };
    const int64_t down = rate(0);
    const int64_t up = rate(1);
    // A negative rate on either side leaves both buffers and both session counts as they were.
    if (down < 0 || up < 0) {
        return;
    }
    if (up == 0) {
        para.lULBufferSize = 32768;
    } else if (up <= 640) {
        para.lULBufferSize = 8192;
        para.ul_session = 1;
    } else if (up <= 20480) {
        para.lULBufferSize = 32768;
    } else {
        para.lULBufferSize = 131072;
    }
    if (down == 0) {
        para.lDLBufferSize = 131072;
    } else if (down <= 1024) {
        para.lDLBufferSize = 4096;
        para.dl_session = 1;
    } else if (down <= 8192) {
        para.lDLBufferSize = 16384;
        para.dl_session = 1;
    } else if (down <= 102400) {
        para.lDLBufferSize = 131072;
    } else {
        para.lDLBufferSize = 262144;
    }
}

// Without a "T" in test_permission it returns before any test parameter is touched. Otherwise each
// malformed number is replaced by its own fallback and bDefaultUsed is set, while the rest of the
// reply is still used.
A2Outcome getpara_a2(gCommon& com, const wxString& reply) {
    const wxString decoded = decodemessage(reply);
    const KeyValMap map = processkeyval(decoded);
    if (!getvalfromkey(map, "test_permission").Contains("T")) {
        com.iAppErrCode = 10;
        com.vSavelog("[getpara_a2]no test permission");
        return A2Outcome::refused;
    }
    FtpTestPara& p = com.gFtpPara;
    p.url = getvalfromkey(map, "url");
    p.uid = getvalfromkey(map, "uid");
    p.pwd = getvalfromkey(map, "pwd");

    // portal_duration fails for missing, malformed and too long times alike, so an upload time of
    // 301 becomes 15, not 300.
    auto duration = [&](const char* key, uint64_t fallback, uint64_t& field) {
        if (!portal_duration(com, key, getvalfromkey(map, key), field)) {
            field = fallback;
            p.bDefaultUsed = true;
        }
    };
    auto whole = [&](const char* key, int64_t fallback, int64_t& field) {
        // A failed parse may have left leading digits in the field, so the fallback must be
        // written after it.
        if (!parse_signed_whole(ascii_of(getvalfromkey(map, key)), field)) {
            field = fallback;
            p.bDefaultUsed = true;
        }
    };
    duration("ul_duration", 15, p.ul_duration);
    duration("dl_duration", 10, p.dl_duration);
    whole("timeout", 30, p.timeout);
    whole("ul_session", 4, p.ul_session);
    whole("dl_session", 3, p.dl_session);
    if (!parse_decimal_whole(ascii_of(getvalfromkey(map, "Test_upbound")), p.Test_upbound)) {
        p.Test_upbound = 1000000.0;
        p.bDefaultUsed = true;
    }

    wxString rates = getvalfromkey(map, "user_rate");
    const std::size_t first = rates.find_first_not_of(' ');
    p.user_rate = first == wxString::npos ? wxString() : rates.Mid(first);

    if (!p.user_rate.empty()) {
        // Must follow the reading of the sessions above, because slow rates replace the portal's
        // counts with 1.
        vSetBufferSizeAndSession(p, p.user_rate);
    } else if (com.gICMPinfo.lICMP4MinRTT < 61) {
        p.lULBufferSize = 32768;
        p.lDLBufferSize = 131072;
    } else {
        p.lULBufferSize = 8192;
        p.lDLBufferSize = 16384;
        p.ul_session = 1;
        p.dl_session = 1;
    }
    if (p.dl_session > kSessionCap) {
        p.dl_session = kSessionCap;
    }
    if (p.ul_session > kSessionCap) {
        p.ul_session = kSessionCap;
    }

    p.dl_path = getvalfromkey(map, "dl_path");
    p.ul_path = getvalfromkey(map, "ul_path");
    p.report_url = getvalfromkey(map, "report_url");
    com.HotFix = getvalfromkey(map, "HotFix");
    com.Exe = getvalfromkey(map, "Exe");
    // The log gets the decoded reply only after the password has been masked.
    com.vSavelog(mask_password_pairs(decoded));
    return A2Outcome::parameters;
}

// Overwrites every connection and transfer setting, so values left by a half-read reply do not
// survive. Error code 16 marks that this set was used.
void getpara_a2_default(gCommon& com) {
    com.vSavelog("Default Test");
    com.iAppErrCode = 16;
    FtpTestPara& p = com.gFtpPara;
    p.url = VELMAR_FALLBACK_FTP_HOST;
    p.uid = VELMAR_FALLBACK_FTP_LOGIN;
    p.pwd = VELMAR_FALLBACK_FTP_LOGIN;
    p.ul_duration = 15;
    p.dl_duration = 10;
    p.timeout = 30;
    p.ul_session = 1;
    p.dl_session = 3;
    p.Test_upbound = 1200000.0;
    p.user_rate = "12288,4096";
    // An average round trip above 60 on either IP version selects the slow rates; through
    // vSetBufferSizeAndSession these also cut the three download sessions to one.
    if (com.gICMPinfo.fICMP4AvgRTT > 60.0f || com.gICMPinfo.fICMP6AvgRTT > 60.0f) {
        p.user_rate = "1024,64";
    }
    vSetBufferSizeAndSession(p, p.user_rate);
    p.dl_path = "/test_2048m.zip";
    p.ul_path = "/uploads";
    p.report_url = wxString::FromUTF8(textDecode(VELMAR_REPORT_URL_ENCODED));
    com.HotFix = "KB2675785";
    com.Exe = "NLClient,NLClientApp,cFosSpeed,PPSAP,Foxy,uTorrent";
}

// The outcome starts as fallback and changes only when getpara_a2 returns, so an exception inside
// it still ends with the built-in set.
A2Outcome send_http_a2(gCommon& com, const PortalAddress& at) {
    A2Outcome outcome = A2Outcome::fallback;
    try {
        com.vSavelog("send_http_a2");
        const wxString reply = http_a2(com, at);
        if (!reply.Contains(portal_marker("a2"))) {
            outcome = getpara_a2(com, reply);
        } else {
            getpara_a2_default(com);
        }
        com.vSavelog("end send_http_a2");
    } catch (...) {
        trace_exception(com, "send_http_a2");
        // Once the portal has refused the test, a later exception must not turn that into a test
        // with built-in values.
        if (outcome != A2Outcome::refused) {
            getpara_a2_default(com);
            outcome = A2Outcome::fallback;
        }
    }
    return outcome;
}

// Blocks until the exchange is over. The join makes it valid for the worker to write the local
// outcome by reference, and the result is read only after it.
A2Outcome get_ftp_para(gCommon& com, const PortalAddress& at) {
    A2Outcome outcome = A2Outcome::fallback;
    std::thread worker([&] { outcome = send_http_a2(com, at); });
    worker.join();
    return outcome;
}

// ---- Parameter file ----

void vLoadParaFile(gCommon& com, const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rt"), &std::fclose);
    if (!file) {
        return;
    }
    com.bAutoTestErrLog = false;
    FtpTestPara& p = com.gFtpPara;
    char line[256];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        std::vector<std::string> tokens;
        // strtok_r writes zeros into the line buffer, so the tokens are copied out before the next
        // read reuses it.
        for (char *save = nullptr, *tok = strtok_r(line, " \t\n", &save);
             tok != nullptr && tokens.size() < 2; tok = strtok_r(nullptr, " \t\n", &save)) {
            tokens.emplace_back(tok);
        }
        if (tokens.empty() || tokens[0][0] == '/') {
            continue;
        }
        const std::string& key = tokens[0];
        if (key == "AutoTest") {
            if (tokens.size() > 1 && (tokens[1] == "Y" || tokens[1] == "y")) {
                com.AutoTest = true;
                continue;
            }
            // AutoTest without "Y" or "y" ends the reading: later lines are ignored, while earlier
            // ones have already taken effect. The position of this key in the file therefore
            // matters.
            break;
        }
        // A key without a value leaves its field as it was.
        if (tokens.size() < 2) {
            continue;
        }
        const std::string& value = tokens[1];
        // The secret flag changes only what is logged; the field itself gets the real value.
        auto text = [&](wxString& field, const char* name, bool secret) {
            field = widen(value);
            com.vSavelog(wxString::FromUTF8("完成讀取參數") + name + "=" +
                         (secret ? wxString(kPasswordMask) : field));
        };
        if (key == "IPv6_Enable") {
            text(com.Ipv6_Enable, "IPv6_Enable", false);
        } else if (key == "FtpServer") {
            text(p.url, "FtpServer", false);
        } else if (key == "FtpUser") {
            text(p.uid, "FtpUser", false);
        } else if (key == "FtpPassword") {
            text(p.pwd, "FtpPassword", true);
        } else if (key == "UploadPath") {
            text(p.ul_path, "UploadPath", false);
        } else if (key == "DownloadFile") {
            text(p.dl_path, "DownloadFile", false);
        } else if (key == "TestSec") {
            // Upload first: "TestSec 15,10" sets 15 up and 10 down. The pair must have no blank,
            // since "15, 10" is cut into two words and only "15," is kept, which gives a download
            // time of 0.
            const auto [up, down] = file_pair(value);
            p.ul_duration = file_duration(com, "upload", up);
            com.vSavelog(wxString::FromUTF8("完成讀取參數upload TestSec=") +
                         wxString::Format("%llu", static_cast<unsigned long long>(p.ul_duration)));
            p.dl_duration = file_duration(com, "download", down);
            com.vSavelog(wxString::FromUTF8("完成讀取參數download TestSec=") +
                         wxString::Format("%llu", static_cast<unsigned long long>(p.dl_duration)));
        } else if (key == "Session" || key == "Buffersize") {
            const bool session = key == "Session";
            const auto [up, down] = file_pair(value);
            // References let one branch serve both keys; a single number sets the upload side and
            // makes the download side 0.
            int64_t& up_field = session ? p.ul_session : p.lULBufferSize;
            int64_t& down_field = session ? p.dl_session : p.lDLBufferSize;
            up_field = file_integer(up);
            com.vSavelog(wxString::FromUTF8("完成讀取參數upload ") + key + "=" +
                         wxString::Format("%lld", static_cast<long long>(up_field)));
            down_field = file_integer(down);
            com.vSavelog(wxString::FromUTF8("完成讀取參數download ") + key + "=" +
                         wxString::Format("%lld", static_cast<long long>(down_field)));
        } else if (key == "Test_upbound") {
            // Read as an integer, so a fraction is dropped: "1.5" gives 1. The portal's value for
            // the same field keeps its decimals.
            p.Test_upbound = static_cast<double>(file_integer(value));
            com.vSavelog(wxString::FromUTF8("完成讀取參數Test_upbound=") +
                         wxString::Format("%.0f", p.Test_upbound));
        }
    }
}

// ---- Trace configuration ----

wxString http_GetTraceConfig(const gCommon& com, const PortalAddress& at) {
    return portal_get("GetTraceConfig", at.host, a2_target(com, "/app/get_trace_cfg.aspx"), false,
                      at.service);
}

// Returns the same answer it stores in Test_Allow. On a refusal gTraceCfg is left as it was;
// otherwise each missing or malformed entry gets its own default.
bool getpara_tracecfg(gCommon& com, const wxString& reply) {
    const wxString decoded = decodemessage(reply);
    com.vSavelog(decoded);
    const KeyValMap map = processkeyval(decoded);
    if (!getvalfromkey(map, "Test_Allow").Contains("T")) {
        com.Test_Allow = false;
        com.vSavelog("Test_Allow=F");
        return false;
    }
    com.Test_Allow = true;
    com.vSavelog("Test_Allow=T");
    TraceConfigInfo& cfg = com.gTraceCfg;
    auto list = [&](const char* key, TextList& field, const char* defaults) {
        const wxString value = getvalfromkey(map, key);
        // Built-in entries are used only when the key has no value; they are never mixed into a
        // list the portal sent.
        if (value.empty()) {
            append_pieces(field, defaults);
            return;
        }
        append_pieces(field, value);
        for (const wxString& item : field) {
            com.vSavelog(item);
        }
    };
    list("Default_URL", cfg.Default_URL, VELMAR_TRACE_DEFAULT_URLS);
    list("DNS_List", cfg.DNS_List, VELMAR_TRACE_DEFAULT_DNS);
    cfg.Tracetcp_port = trace_number(getvalfromkey(map, "Tracetcp_port"), 443);
    cfg.MTR_Interval = trace_number(getvalfromkey(map, "MTR_Interval"), 1000);
    cfg.MTR_Run_Time = trace_number(getvalfromkey(map, "MTR_Run_Time"), 180);
    cfg.MTR_Size = trace_number(getvalfromkey(map, "MTR_Size"), 64);
    cfg.MTR_PL_Timeout = trace_number(getvalfromkey(map, "MTR_PL_Timeout"), 1000);
    cfg.Timeout_Nslookup = trace_number(getvalfromkey(map, "Timeout_Nslookup"), 5);
    cfg.Timeout_Tracetcp = trace_number(getvalfromkey(map, "Timeout_Tracetcp"), 30);
    cfg.Timeout_MTR = trace_number(getvalfromkey(map, "Timeout_MTR"), 200);
    cfg.Timeout_Netstat = trace_number(getvalfromkey(map, "Timeout_Netstat"), 5);
    const wxString report = getvalfromkey(map, "Report_URL");
    cfg.Report_URL = report.empty() ? wxString(VELMAR_TRACE_REPORT_URL) : report;
    com.vSavelog(wxString::FromUTF8("完成擷取get_trace_cfg參數"));
    return true;
}

void send_http_GetTraceConfig(gCommon& com, const PortalAddress& at) {
    try {
        com.vSavelog("send_http_GetTraceConfig");
        const wxString reply = http_GetTraceConfig(com, at);
        if (!reply.Contains(portal_marker("GetTraceConfig"))) {
            com.Test_Allow = getpara_tracecfg(com, reply);
        } else {
            com.Test_Allow = false;
            com.vSavelog(wxString::FromUTF8("get trace cfg失敗:Webservice連接失敗"));
        }
        com.vSavelog("end send_http_GetTraceConfig");
    } catch (...) {
        // getpara_tracecfg sets Test_Allow to true before it reads the settings, so an exception
        // halfway must reset it, or a partly filled configuration would count as allowed.
        com.Test_Allow = false;
        trace_exception(com, "send_http_GetTraceConfig");
    }
}

} // namespace WEXA

// net_probe: runs one of the program's network operations (typically inside a
// test namespace) and prints "RESULT " and a JSON object as its last line;
// what the operation itself prints comes before it, trace lines go to
// standard error.
//   net_probe [--cookie C] get HOST TARGET | post HOST TARGET BODY |
//             dns HOST SERVICE | whois SERVER QUERY | wan | ftpip URL |
//             b1 | b2 | b3 | reset | portal_get BUILDER TARGET
#include "flow/portal.h"
#include "gCommon.h"
#include "net/httpclient.h"
#include "net/isp.h"
#include "rig/portal/standin.h"
#include "tracelog.h"

#include <wx/init.h>

#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Runs one network operation picked by the command line and reports its outcome as JSON. main()
// sets up wxWidgets, the locale and the trace, then creates one gCommon that carries the cookie
// and, for several operations, their results. The chain of operation names runs the chosen one and
// copies what it produced into fields, with utf8() turning wxString values into bytes. Elapsed
// time, error code, caught exception and final cookie are added for each known operation; a
// missing or unknown one ends with status 2 and no RESULT line.
std::string utf8(const wxString& s) {
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    WEXA::vInitLocale();
    WEXA::vInstallTrace();
    std::vector<std::string> args(argv + 1, argv + argc);
    // A settings record of the probe's own, fresh at each start: it holds the
    // cookie as the program's does.
    WEXA::gCommon com;
    // The option counts only in first place and with a value; both are removed so that the
    // operation becomes args[0].
    if (args.size() >= 2 && args[0] == "--cookie") {
        com.SetCookie(wxString::FromUTF8(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: net_probe [--cookie C] OPERATION ARGS...\n");
        return 2;
    }
    const std::string op = args[0];
    // A missing argument reads as "", so a short command line still runs its operation, with empty
    // values.
    auto arg = [&args](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    std::vector<std::pair<std::string, std::string>> fields;
    // Only get, post, dns and whois are handed ec; for the others it stays clear.
    boost::system::error_code ec;
    std::string exception;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        if (op == "get") {
            wxString cookie = com.GetCookie();
            fields.emplace_back("result",
                                WEXA::NET::httpclient().http_get(arg(1), arg(2), cookie, ec));
            // The request worked on a local copy; storing it back lets the JSON show the cookie as
            // it stands after the request.
            com.SetCookie(cookie);
        } else if (op == "post") {
            fields.emplace_back("result", WEXA::NET::httpclient().http_post(arg(1), arg(2), arg(3),
                                                                            com.GetCookie(), ec));
        } else if (op == "dns") {
            auto m = WEXA::NET::httpclient().dnsresolve(arg(1), arg(2), ec);
            fields.emplace_back("IPv4", utf8(m["IPv4"]));
            fields.emplace_back("IPv6", utf8(m["IPv6"]));
            fields.emplace_back("keys", std::to_string(m.size()));
        } else if (op == "whois") {
            fields.emplace_back("result", WEXA::NET::isp().get_isp(arg(1), arg(2), ec));
        } else if (op == "wan") {
            // Preset so that an address the call leaves untouched shows up as "null" in the
            // output.
            com.wan_ipv4 = "null";
            com.wan_ipv6 = "null";
            WEXA::vReportUserWanIP(com);
            fields.emplace_back("web_v4", utf8(com.szWebServerIpV4));
            fields.emplace_back("web_v6", utf8(com.szWebServerIpV6));
            fields.emplace_back("wan_v4", utf8(com.wan_ipv4));
            fields.emplace_back("wan_v6", utf8(com.wan_ipv6));
        } else if (op == "ftpip") {
            com.gFtpPara.url = wxString::FromUTF8(arg(1));
            WEXA::get_ftpserver_ip(com);
            fields.emplace_back("ftp_v4", utf8(com.szFtp2ServerIPv4));
            fields.emplace_back("ftp_v6", utf8(com.szFtp2ServerIPv6));
        } else if (op == "b1") {
            // b1, b2, b3 and reset add no field of their own; the JSON then shows just the time,
            // an exception and the cookie.
            WEXA::send_http_b1(com);
        } else if (op == "b2") {
            WEXA::send_http_b2(com);
        } else if (op == "b3") {
            WEXA::send_http_b3(com);
        } else if (op == "reset") {
            WEXA::reset_session(com);
        } else if (op == "portal_get") {
            fields.emplace_back(
                "result", utf8(WEXA::portal_get(com, wxString::FromUTF8(arg(1)),
                                                WEXA::portal_host(), wxString::FromUTF8(arg(2)))));
        } else {
            std::fprintf(stderr, "unknown operation %s\n", op.c_str());
            return 2;
        }
    } catch (const boost::system::system_error& e) {
        exception = e.code().message();
    }
    // Taken before the trace is flushed, so the flush doesn't count towards the operation's time.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    WEXA::vFlushTrace();
    std::string json = "{\"elapsed_ms\":" + std::to_string(ms) +
                       ",\"ec\":" + rig::json_bytes(ec ? ec.message() : std::string()) +
                       ",\"exception\":" + rig::json_bytes(exception) +
                       ",\"cookie\":" + rig::json_bytes(utf8(com.GetCookie()));
    for (const auto& [k, v] : fields) {
        // Keys are the fixed names used above and need no escaping; values can hold whatever came
        // back, so they go through json_bytes().
        json += ",\"" + k + "\":" + rig::json_bytes(v);
    }
    json += "}";
    std::cout << "RESULT " << json << std::endl;
    // A failed operation returns 0 as well; callers tell failure by "ec" and "exception".
    return 0;
}

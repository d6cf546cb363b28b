/*
 * Runs network commands through one replaceable runner, turns their text into figures and stores
 * these in the gCommon record. The collectors hand the decoded output line by line to small
 * parsers that write a result only on a match. Order matters: vGetNicName finds the interface
 * names and indexes, get_local_interfaces then uses the indexes to pick addresses, and
 * vGetNicLinkRate uses the names. vGetIpHlpInfo rebuilds the joined address text from its stored
 * parts. The runner and the fact root are process-wide statics handed out by reference.
 */
#include "measure/inspect.h"
#include "wexa_text.h"

#include "foundation/trim_blanks.h"
#include "gCommon.h"
#include "platform/cmdrun.h"
#include "velmar_settings.h"
#include "wexa_codec.h"
#include "wexa_helpers.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace WEXA {

namespace {

unsigned if_index_of(const wxString& name) {
    const std::string mb = szLocaleBytes(name);
    return ::if_nametoindex(mb.c_str());
}

// Saturates instead of wrapping: a plain cast would turn 4294967296 into 0 and -1 into 4294967295,
// whereas this gives 4294967295 and 0.
uint32_t clamp_u32(int64_t v) {
    if (v < 0) {
        return 0;
    }
    return v > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v);
}

void log(const wxString& s) {
    gCommon::vSavelog(s);
}

} // namespace

// ---- Command runner ----

CmdOutput run_syscmd(const std::vector<std::string>& words) {
    std::vector<std::string> argv;
    argv.reserve(words.size() + 1);
    argv.push_back(PLATFORM::syscmd_path());
    argv.insert(argv.end(), words.begin(), words.end());
    return run_argv_output(argv);
}

CmdOutput run_argv_output(const std::vector<std::string>& argv) {
    const PLATFORM::CmdResult r = PLATFORM::run_argv(argv);
    CmdOutput o;
    o.bStarted = r.bStarted;
    for (const auto& l : PLATFORM::split_lines(r.szOut)) {
        o.lines.push_back(szFromBytes(l));
    }
    for (const auto& l : PLATFORM::split_lines(r.szErr)) {
        o.err += szFromBytes(l);
    }
    if (!r.bStarted) {
        // Read as empty output; the error text tells the trace why.
        o.err = wxString("cannot start ") + wxString(argv.empty() ? std::string() : argv[0]);
    }
    // Appended rather than assigned, so error text already received is kept, and collectors that
    // trace a non-empty err also report a command that was cut off silently.
    if (r.bTimedOut) {
        o.err += "(ended after the time limit)";
    }
    return o;
}

CommandRunner& command_runner() {
    // Built at the first call, so it works during static initialisation too. Assigning through the
    // reference changes the runner for later calls; that takes no lock, so do it before other
    // threads run commands.
    static CommandRunner runner = run_syscmd;
    return runner;
}

std::string& fact_root() {
    static std::string root = "/";
    return root;
}

// ---- Parsers ----

uint8_t count_active_lines(const std::vector<wxString>& lines) {
    uint8_t n = 0;
    for (const auto& l : lines) {
        if (l.Contains("status: active")) {
            ++n; // the settings record keeps an 8-bit count
        }
    }
    return n;
}

bool parse_interface_line(const wxString& line, wxString& name) {
    if (!line.Contains("interface:")) {
        return false;
    }
    // Index 13 is where the name begins in "  interface: en0": two leading blanks, ten characters
    // of "interface:" and one blank. The line must have this indentation.
    name = line.length() > 13 ? line.Mid(13) : wxString();
    return true;
}

bool parse_link_rate_line(const wxString& line, uint32_t& kbps) {
    if (!line.Contains("link rate:")) {
        return false;
    }
    const PieceList p = split(line, " ");
    if (p.size() != 4) {
        return false;
    }
    const int64_t v = atoi_like(p[2]);
    int64_t mult = 0;
    if (p[3].Contains("Gbps")) {
        mult = 1000000;
    } else if (p[3].Contains("Mbps")) {
        mult = 1000;
    } else if (p[3].Contains("Kbps")) {
        mult = 1;
    } else {
        return false;
    }
    // The limit is checked before multiplying, so that a huge figure does not overflow the
    // product. For Gbps it is 4294967295 / 1000000 = 4294: a rate of 4294 gives 4294000000, while
    // 4295 is stored as UINT32_MAX.
    const int64_t limit = static_cast<int64_t>(UINT32_MAX) / mult;
    kbps = v > limit ? UINT32_MAX : clamp_u32(v * mult);
    return true;
}

bool parse_mtu_line(const wxString& line, uint32_t& mtu) {
    if (!line.Contains(" mtu ")) {
        return false;
    }
    const PieceList p = split(line, " ");
    bool found = false;
    // Stops one piece short of the end because p[i + 1] is read; writing the test as i + 1 < size
    // also holds for an empty list, where size - 1 would wrap.
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] == "mtu") {
            mtu = clamp_u32(atoi_like(p[i + 1]));
            found = true;
        }
    }
    return found;
}

std::optional<PingFigures> parse_ping_summary(const wxString& line) {
    if (!line.Contains("round-trip")) {
        return std::nullopt;
    }
    // "round-trip min/avg/max/stddev = 10.1/12.7/20.3/1.2 ms" splits at "=" into two halves, and
    // the right one at "/" into four pieces, the last unused. Fractions are dropped on reading,
    // the average's too, so szResult becomes "10,12,20".
    const PieceList halves = split(line, "=");
    if (halves.size() != 2) {
        return std::nullopt;
    }
    const PieceList v = split(trim_blanks(halves[1]), "/");
    if (v.size() != 4) {
        return std::nullopt;
    }
    PingFigures f;
    f.lMin = atoi_like(v[0]);
    f.fAvg = static_cast<float>(atoi_like(v[1]));
    f.lMax = atoi_like(v[2]);
    f.szResult = wxString::Format("%lld,%.0f,%lld", static_cast<long long>(f.lMin),
                                  static_cast<double>(f.fAvg), static_cast<long long>(f.lMax));
    return f;
}

// The first address of each family is chosen; further IPv4 ones are just printed. first4 and
// first6 are written only when their list has an entry, so the caller must clear them beforehand.
wxString local_ip_text(const std::vector<wxString>& v4, const std::vector<wxString>& v6,
                       wxString& first4, wxString& first6) {
    wxString text;
    if (v4.empty()) {
        if (!v6.empty()) {
            first6 = v6.front();
            text = first6;
        }
    } else {
        std::printf("ipv4 local ip address\n");
        for (const auto& a : v4) {
            std::printf("%s\n", szLocaleBytes(a).c_str());
        }
        first4 = v4.front();
        text = first4;
        if (!v6.empty()) {
            first6 = v6.front();
            text += "," + first6;
        }
    }
    if (text.empty()) {
        text = "169.254.0.1";
    }
    return text;
}

// ---- Interface collectors ----

uint8_t iCountNicActive() {
    const CmdOutput o = command_runner()({"ifconfig"});
    const uint8_t n = count_active_lines(o.lines);
    if (!o.err.empty()) {
        log("[iCountNicActive]Error:" + o.err);
    }
    log(wxString::Format("[iCountNicActive]NicActiveCount:%d", static_cast<int>(n)));
    return n;
}

namespace {

// One route lookup: the last "interface:" line names the interface.
void route_lookup(const CmdOutput& o, const char* tag, bool printIndex, wxString& name,
                  int32_t& index, wxString& text) {
    for (const auto& line : o.lines) {
        wxString n;
        if (parse_interface_line(line, n)) {
            name = n;
            std::printf("ifname %s:%s\n", tag, szLocaleBytes(n).c_str());
            if (!n.empty()) {
                index = static_cast<int32_t>(if_index_of(n));
            }
            if (printIndex) {
                std::printf("ifindex %s:%d\n", tag, index);
            }
        }
        text += line;
    }
}

} // namespace

void vGetNicName(gCommon& com) {
    log("[vGetNicName]");
    static constexpr LetterPairText kTarget4(VELMAR_ROUTE4_TARGET);
    const std::string target4 = textDecode(kTarget4.c_str());
    const std::string target6 = VELMAR_ROUTE6_TARGET;
    log("[vGetNicName]before new");
    log("[vGetNicName]before redirect");
    log("[vGetNicName]before connect");
    log("[vGetNicName]before wxExecute");
    const CmdOutput o4 = command_runner()({"route", "-n", "get", target4});
    const CmdOutput o6 = command_runner()({"route", "-n", "get", "-inet6", target6});
    log("[vGetNicName]before dispose ipv4");
    wxString in4, in6;
    route_lookup(o4, "v4", true, com.szNicName_v4, com.iIfIndex_v4, in4);
    log("[vGetNicName]before dispose v6");
    route_lookup(o6, "v6", false, com.szNicName_v6, com.iIfIndex_v6, in6);
    std::fflush(stdout);
    log("4in:" + in4 + "\n4err:" + o4.err + "\n6in:" + in6 + "\n6err:" + o6.err);
    // Must come last: it selects addresses by the two indexes that the route lookups have just
    // stored.
    get_local_interfaces(com);
}

// Needs the names that vGetNicName stores; a family without one is skipped and keeps its speed and
// MTU. The Family entries hold references, so writing f.speed or f.mtu changes the record itself.
void vGetNicLinkRate(gCommon& com) {
    struct Family {
        const wxString& name;
        uint32_t& speed;
        uint32_t& mtu;
        const char* digit;
    };
    const Family fams[] = {{com.szNicName_v4, com.gdwSpeed_v4, com.gdwMTU_v4, "4"},
                           {com.szNicName_v6, com.gdwSpeed_v6, com.gdwMTU_v6, "6"}};
    for (const Family& f : fams) {
        if (f.name.empty()) {
            continue;
        }
        const CmdOutput o = command_runner()({"ifconfig", "-v", szLocaleBytes(f.name)});
        for (const auto& line : o.lines) {
            uint32_t v = 0;
            if (parse_link_rate_line(line, v)) {
                f.speed = v;
            }
            if (parse_mtu_line(line, v)) {
                f.mtu = v;
            }
        }
        if (!o.err.empty()) {
            log(wxString("[vGetNicLinkRate]") + f.digit + "Erorr:" + o.err);
        }
        log(wxString::Format("[vGetNicLinkRate]gdwSpeed_v%s:%u", f.digit,
                             static_cast<unsigned>(f.speed)));
    }
}

// The three texts are cleared first, so when getifaddrs fails they stay empty and even the
// fallback address is not set.
void get_local_interfaces(gCommon& com) {
    com.User_localip.clear();
    com.szLocalIPv6.clear();
    com.szLocalIPv4.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return;
    }
    std::vector<wxString> v4, v6;
    // The list has one entry per address, so an interface can appear several times and add to both
    // v4 and v6. Entries without an address have a null ifa_addr, which must be tested before
    // sa_family is read.
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const unsigned idx = ::if_nametoindex(a->ifa_name);
        std::printf("%s\n%u\n", a->ifa_name, idx);
        // An interface passes if it carries the route of either family, and then its addresses of
        // both families are taken.
        if (static_cast<int64_t>(idx) != com.iIfIndex_v4 &&
            static_cast<int64_t>(idx) != com.iIfIndex_v6) {
            continue;
        }
        std::printf("get local ip\n");
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* s6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (::inet_ntop(AF_INET6, &s6->sin6_addr, buf, sizeof buf) != nullptr) {
                v6.push_back(wxString(buf));
            }
        } else if (a->ifa_addr->sa_family == AF_INET) {
            const auto* s4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &s4->sin_addr, buf, sizeof buf) != nullptr) {
                v4.push_back(wxString(buf));
            }
        }
    }
    ::freeifaddrs(list);
    com.User_localip = local_ip_text(v4, v6, com.szLocalIPv4, com.szLocalIPv6);
    std::fflush(stdout);
    log("[get_local_interfaces]LocalIP:" + com.User_localip);
}

// Rebuilds User_localip from the trimmed parts. When both are empty the former text is kept, and
// the fallback is set only if that is empty as well.
void vGetIpHlpInfo(gCommon& com) {
    com.szLocalIPv4 = trim_blanks(com.szLocalIPv4);
    com.szLocalIPv6 = trim_blanks(com.szLocalIPv6);
    if (!com.szLocalIPv4.empty()) {
        com.User_localip = com.szLocalIPv4;
        if (!com.szLocalIPv6.empty()) {
            com.User_localip += "," + com.szLocalIPv6;
        }
    } else if (!com.szLocalIPv6.empty()) {
        com.User_localip = com.szLocalIPv6;
    }
    if (com.User_localip.empty()) {
        com.User_localip = "169.254.0.1";
    }
    log("LocalIP:" + com.User_localip);
}

} // namespace WEXA

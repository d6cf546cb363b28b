/*
 * Answers a few macOS command lines (ifconfig, route, sw_vers, pmset, ping, ping6) on Linux, in
 * the output format of the macOS tools. syscmd_dispatch chooses a handler by args[0]; the handler
 * reads its options from args[1] on, writes to `out` and `err`, and returns the exit code.
 * ifconfig, sw_vers and pmset format facts from readers that are given `root`, route asks the
 * kernel through route_get, and ping runs the system's own program with translated arguments.
 * Nothing is kept between calls.
 */
#include "platform/syscmd.h"

#include "platform/cmdrun.h"
#include "platform/route.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace WEXA::PLATFORM {

namespace {

// macOS exit codes of sysexits.h that the real commands use.
constexpr int kExUsage = 64;
constexpr int kExNoHost = 68;

// Names come out in table order, joined by commas: 0x1043 gives "UP,BROADCAST,RUNNING,MULTICAST".
// Bits without an entry are left out here but still show in the hex value ifconfig_block prints.
std::string flag_names(unsigned flags) {
    static const struct {
        unsigned bit;
        const char* name;
    } kNames[] = {{IFF_UP, "UP"},
                  {IFF_BROADCAST, "BROADCAST"},
                  {IFF_LOOPBACK, "LOOPBACK"},
                  {IFF_POINTOPOINT, "POINTOPOINT"},
                  {IFF_RUNNING, "RUNNING"},
                  {IFF_NOARP, "NOARP"},
                  {IFF_PROMISC, "PROMISC"},
                  {IFF_ALLMULTI, "ALLMULTI"},
                  {IFF_MULTICAST, "MULTICAST"}};
    std::string s;
    for (const auto& n : kNames) {
        if ((flags & n.bit) != 0) {
            if (!s.empty()) {
                s += ',';
            }
            s += n.name;
        }
    }
    return s;
}

// Link rate in the macOS form. Whole gigabits print as Gbps; anything else
// as Mbps, so that a reader that drops the fraction keeps the exact rate.
std::string link_rate_text(long mbps) {
    char buf[64];
    // 10000 gives "10.00 Gbps"; 2500 is no whole number of gigabits and gives "2500.00 Mbps".
    if (mbps >= 1000 && mbps % 1000 == 0) {
        std::snprintf(buf, sizeof buf, "%ld.00 Gbps", mbps / 1000);
    } else {
        std::snprintf(buf, sizeof buf, "%ld.00 Mbps", mbps);
    }
    return buf;
}

// Takes a decimal number within lo..hi and nothing after it: "10s" fails because strtol stops at
// the "s". `v` is written only on success.
bool whole_number(const std::string& s, long lo, long hi, long& v) {
    if (s.empty()) {
        return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long x = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || x < lo || x > hi) {
        return false;
    }
    v = x;
    return true;
}

// The accepted text goes to ping unchanged, so its form is checked as well as its value. Allowing
// only digits and dots keeps out signs, exponents, hex and "inf", which strtod would take. "1.2.3"
// passes that loop but fails below, as strtod stops at the second dot.
bool interval_seconds(const std::string& s) {
    if (s.empty() || s.size() > 16) {
        return false;
    }
    for (const char c : s) {
        if ((c < '0' || c > '9') && c != '.') {
            return false;
        }
    }
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    return *end == '\0' && d >= 0.002 && d <= 60.0;
}

// Looks in fixed places only, without consulting PATH; empty when neither file is executable.
std::string iputils_ping() {
    for (const char* p : {"/usr/bin/ping", "/bin/ping"}) {
        if (::access(p, X_OK) == 0) {
            return p;
        }
    }
    return {};
}

int syscmd_ping(const std::vector<std::string>& args, int family, std::ostream& out,
                std::ostream& err) {
    const char* self = family == AF_INET6 ? "ping6" : "ping";
    std::vector<std::string> pargs;
    std::string why;
    if (!ping_translate(args, family, pargs, why)) {
        err << self << ": " << why << "\n";
        // The wording of ping_translate's reason picks the exit code: "cannot resolve" at its
        // start gives 68, anything else 64. Change the two together.
        return why.rfind("cannot resolve", 0) == 0 ? kExNoHost : kExUsage;
    }
    const std::string prog = iputils_ping();
    if (prog.empty()) {
        err << self << ": no ping program found\n";
        return 71;
    }
    pargs.insert(pargs.begin(), prog);
    // Our caller gives the whole command ten seconds; stop a little before,
    // so whatever ping has printed by then still reaches it.
    const CmdResult r = run_argv(pargs, std::chrono::milliseconds(9500), {"LC_ALL=C"});
    // Output is passed on before the result is judged, so a run stopped by the time limit still
    // shows the replies it got.
    for (const auto& line : split_lines(r.szOut)) {
        out << ping_rewrite_line(line) << "\n";
    }
    err << r.szErr;
    if (!r.bStarted) {
        err << self << ": cannot run " << prog << "\n";
        return 71;
    }
    // A timed-out run returns 2 whatever status was recorded; otherwise ping's own status is
    // handed through.
    return r.bTimedOut ? 2 : r.iExitStatus;
}

} // namespace

// Builds the text for one interface. `verbose` adds the index and the link rate; a loopback
// interface gets neither an ether nor a status line.
std::string ifconfig_block(const NetIfFacts& f, bool verbose) {
    char head[256];
    std::snprintf(head, sizeof head, "%s: flags=%x<%s> mtu %ld", f.name.c_str(), f.flags,
                  flag_names(f.flags).c_str(), f.mtu);
    std::string s = head;
    if (verbose) {
        s += " index " + std::to_string(f.ifindex);
    }
    s += "\n";
    if (!f.loopback() && !f.mac.empty()) {
        s += "\tether " + f.mac + "\n";
    }
    // A speed of zero or below prints no rate line.
    if (verbose && f.speedMbps > 0) {
        s += "\tlink rate: " + link_rate_text(f.speedMbps) + "\n";
    }
    if (!f.loopback()) {
        s += f.active() ? "\tstatus: active\n" : "\tstatus: inactive\n";
    }
    return s;
}

// Options and name may come in any order. The first name counts and later ones are ignored; an
// unknown option ends the command with 1 before anything is printed.
int syscmd_ifconfig(const std::vector<std::string>& args, const std::string& root,
                    std::ostream& out, std::ostream& err) {
    bool verbose = false;
    std::string name;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-v") {
            verbose = true;
        } else if (args[i] == "-a") {
            // all interfaces: the default without a name
        } else if (!args[i].empty() && args[i][0] == '-') {
            err << "ifconfig: illegal option -- " << args[i].substr(1) << "\n";
            return 1;
        } else if (name.empty()) {
            name = args[i];
        }
    }
    if (name.empty()) {
        for (const auto& f : read_net_ifaces(root)) {
            out << ifconfig_block(f, verbose);
        }
        return 0;
    }
    const auto f = read_net_iface(root, name);
    if (!f) {
        err << "ifconfig: interface " << name << " does not exist\n";
        return 1;
    }
    out << ifconfig_block(*f, verbose);
    return 0;
}

// Words may come in any order: the last family option wins, the first plain word is the
// destination, and further ones are dropped. "-n" changes nothing, since the addresses printed are
// numeric anyway.
int syscmd_route(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    int family = AF_INET;
    bool get = false;
    std::string dest;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-n") {
        } else if (a == "get") {
            get = true;
        } else if (a == "-inet6") {
            family = AF_INET6;
        } else if (a == "-inet") {
            family = AF_INET;
        } else if (!a.empty() && a[0] == '-') {
            err << "route: illegal option " << a << "\n";
            return kExUsage;
        } else if (dest.empty()) {
            dest = a;
        }
    }
    if (!get || dest.empty()) {
        err << "usage: route -n get [-inet6] destination\n";
        return kExUsage;
    }
    RouteInfo ri;
    std::string why;
    if (!route_get(family, dest, ri, why)) {
        // route_get marks an unparsable destination by the prefix "bad address"; that becomes exit
        // code 68, while its other failures become 1.
        if (why.rfind("bad address", 0) == 0) {
            err << "route: " << why << "\n";
            return kExNoHost;
        }
        err << "route: writing to routing socket: " << why << "\n";
        return 1;
    }
    out << "   route to: " << dest << "\n";
    // The gateway alone decides the form. With one, the destination reads "default", mask and
    // gateway lines follow, and the flags are <UP,GATEWAY,DONE>; without one, the destination is
    // echoed and the flags are <UP,DONE>.
    out << "destination: " << (ri.gateway.empty() ? dest : std::string("default")) << "\n";
    if (!ri.gateway.empty()) {
        out << "       mask: default\n";
        out << "    gateway: " << ri.gateway << "\n";
    }
    out << "  interface: " << ri.ifname << "\n";
    out << "      flags: <UP," << (ri.gateway.empty() ? "" : "GATEWAY,") << "DONE>\n";
    return 0;
}

int syscmd_sw_vers(const std::vector<std::string>& args, const std::string& root, std::ostream& out,
                   std::ostream& err) {
    const auto os = read_os_release(root);
    // A missing key reads as an empty string, which the fallback and the build line below test
    // for.
    auto get = [&](const char* k) {
        const auto it = os.find(k);
        return it == os.end() ? std::string() : it->second;
    };
    std::string name = get("NAME");
    std::string version = get("VERSION_ID");
    // VERSION_ID comes first; VERSION stands in only when that is missing or empty.
    if (version.empty()) {
        version = get("VERSION");
    }
    std::string build = get("BUILD_ID");
    // The full listing leaves out an empty build, whereas "-buildVersion" prints an empty line for
    // it.
    if (args.size() < 2) {
        out << "ProductName:\t" << name << "\nProductVersion:\t" << version << "\n";
        if (!build.empty()) {
            out << "BuildVersion:\t" << build << "\n";
        }
        return 0;
    }
    if (args[1] == "-productName") {
        out << name << "\n";
    } else if (args[1] == "-productVersion") {
        out << version << "\n";
    } else if (args[1] == "-buildVersion") {
        out << build << "\n";
    } else {
        err << "usage: sw_vers [-productName|-productVersion|-buildVersion]\n";
        return 1;
    }
    return 0;
}

// Accepts only "-g ps"; words after those two are ignored.
int syscmd_pmset(const std::vector<std::string>& args, const std::string& root, std::ostream& out,
                 std::ostream& err) {
    if (args.size() < 3 || args[1] != "-g" || args[2] != "ps") {
        err << "usage: pmset -g ps\n";
        return 1;
    }
    bool mains = false;
    std::vector<PowerSupply> batteries;
    for (auto& p : read_power_supplies(root)) {
        // Batteries not present are skipped, so a machine with only an empty bay counts as having
        // none. One mains or USB supply online is enough for `mains`; other types have no effect.
        if (p.type == "Battery") {
            if (p.present) {
                batteries.push_back(p);
            }
        } else if (p.type == "Mains" || p.type.rfind("USB", 0) == 0) {
            mains = mains || p.online;
        }
    }
    // A battery that is charging or full counts as a sign of external power even if no supply
    // reports itself online.
    bool charging = false;
    for (const auto& b : batteries) {
        charging = charging || b.status == "Charging" || b.status == "Full";
    }
    // A machine without a battery draws from the mains, as macOS reports it.
    const bool ac = mains || charging || batteries.empty();
    out << "Now drawing from '" << (ac ? "AC Power" : "Battery Power") << "'\n";
    int id = 0;
    for (const auto& b : batteries) {
        // Stays as it is for any status other than the three tested below, an empty one included.
        std::string state = "discharging";
        if (b.status == "Charging") {
            state = "charging";
        } else if (b.status == "Full") {
            state = "charged";
        } else if (b.status == "Not charging") {
            state = "AC attached; not charging";
        }
        out << " -" << b.name << " (id=" << id++ << ")\t";
        // A negative capacity leaves the percentage out rather than printing it.
        if (b.capacity >= 0) {
            out << b.capacity << "%; ";
        }
        out << state << "; (no estimate) present: true\n";
    }
    return 0;
}

// Only the options named here get through; anything else starting with "-" is refused, so no other
// ping option can be passed on. `iputilsArgs` is replaced only once everything has been checked,
// and stays untouched on failure. For ping, "-c 3 -t 5 HOST" with a numeric HOST becomes "-4 -n -c
// 3 -w 5 -- HOST".
bool ping_translate(const std::vector<std::string>& args, int family,
                    std::vector<std::string>& iputilsArgs, std::string& err) {
    std::vector<std::string> opts;
    std::string host;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        long v = 0;
        if (a == "-c" || a == "-t") {
            // A count may be 1 to 1000, a time limit 1 to 3600 seconds. The value is written back
            // from the parsed number, so the text given, such as "+3", is not what ping receives.
            if (i + 1 >= args.size() || !whole_number(args[i + 1], 1, a == "-c" ? 1000 : 3600, v)) {
                err = "invalid value for " + a;
                return false;
            }
            // macOS -t is a time limit for the whole run; iputils calls it -w
            // (its own -t is the TTL).
            opts.push_back(a == "-c" ? "-c" : "-w");
            opts.push_back(std::to_string(v));
            ++i;
        } else if (a == "-i") {
            if (i + 1 >= args.size() || !interval_seconds(args[i + 1])) {
                err = "invalid value for -i";
                return false;
            }
            opts.push_back("-i");
            opts.push_back(args[i + 1]);
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            err = "illegal option " + a;
            return false;
        } else if (host.empty()) {
            host = a;
        } else {
            err = "only one host";
            return false;
        }
    }
    if (host.empty()) {
        err = "no host";
        return false;
    }
    // Host names are not looked up: the host must be a numeric address of the given family, so an
    // IPv6 address given to ping fails here as well.
    unsigned char buf[16];
    if (::inet_pton(family, host.c_str(), buf) != 1) {
        err = "cannot resolve " + host + ": Unknown host";
        return false;
    }
    iputilsArgs.clear();
    // Fixes the family to the one just checked; "-n" keeps ping from looking up names for
    // addresses, and "--" ends the options ahead of the host.
    iputilsArgs.push_back(family == AF_INET6 ? "-6" : "-4");
    iputilsArgs.push_back("-n");
    iputilsArgs.insert(iputilsArgs.end(), opts.begin(), opts.end());
    iputilsArgs.push_back("--");
    iputilsArgs.push_back(host);
    return true;
}

// Swaps only the label of the summary line and keeps the figures: "rtt min/avg/max/mdev = 1/2/3/1
// ms" becomes "round-trip min/avg/max/stddev = 1/2/3/1 ms". Other lines return unchanged.
std::string ping_rewrite_line(const std::string& line) {
    static const std::string kLinux = "rtt min/avg/max/mdev = ";
    if (line.rfind(kLinux, 0) == 0) {
        return "round-trip min/avg/max/stddev = " + line.substr(kLinux.size());
    }
    return line;
}

// args[0] must be the bare command name; one with a path in front ends as an unknown command with
// 64. ping and ping6 share a handler and differ only in the family passed.
int syscmd_dispatch(const std::vector<std::string>& args, const std::string& root,
                    std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << "usage: velmar-syscmd ifconfig|route|sw_vers|pmset|ping|ping6 ...\n";
        return kExUsage;
    }
    const std::string& cmd = args[0];
    if (cmd == "ifconfig") {
        return syscmd_ifconfig(args, root, out, err);
    }
    if (cmd == "route") {
        return syscmd_route(args, out, err);
    }
    if (cmd == "sw_vers") {
        return syscmd_sw_vers(args, root, out, err);
    }
    if (cmd == "pmset") {
        return syscmd_pmset(args, root, out, err);
    }
    if (cmd == "ping") {
        return syscmd_ping(args, AF_INET, out, err);
    }
    if (cmd == "ping6") {
        return syscmd_ping(args, AF_INET6, out, err);
    }
    err << "velmar-syscmd: unknown command " << cmd << "\n";
    return kExUsage;
}

} // namespace WEXA::PLATFORM

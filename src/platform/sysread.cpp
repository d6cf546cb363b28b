/*
 * Turns small text files under /sys, /proc and /etc into plain values and structs, with the paths
 * taken below a caller-given root. File contents come in through read_fact_file and directory
 * entries through list_dir; first_line and to_number then reduce the raw text to one value. A
 * missing or malformed single value becomes a default in its field, while a missing main file
 * yields nullopt or an empty result. Nothing is cached, so every call reads the files afresh.
 */
#include "platform/sysread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sstream>
#include <unistd.h>

namespace WEXA::PLATFORM {

namespace {

// Inserts no separator, so path must begin with a slash. "/fix/" and "/proc/stat" give
// "/fix/proc/stat"; an empty root or "/" leaves path as it is.
std::string join(const std::string& root, const std::string& path) {
    std::string r = root.empty() ? std::string("/") : root;
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    if (r == "/") {
        return path;
    }
    return r + path;
}

std::string first_line(const std::optional<std::string>& s) {
    if (!s) {
        return {};
    }
    // Without a newline find gives npos, and substr then keeps the whole text.
    return s->substr(0, s->find('\n'));
}

// Whole-text decimal (or 0x hex) number; nullopt for anything else.
std::optional<long long> to_number(const std::string& text, int base = 10) {
    // The trailing newline has to go first: strtoll would stop at it, and the end check below
    // would refuse the number.
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ' || t.back() == '\r')) {
        t.pop_back();
    }
    if (t.empty()) {
        return std::nullopt;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, base);
    if (errno != 0 || end == t.c_str() || *end != '\0') {
        return std::nullopt;
    }
    return v;
}

// A directory that cannot be opened counts as empty. The names are sorted because readdir promises
// no order.
std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(std::move(n));
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::optional<std::string> read_fact_file(const std::string& root, const std::string& path) {
    const std::string full = join(root, path);
    // O_NONBLOCK keeps the open from hanging should the path turn out to be a FIFO without a
    // writer.
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    bool ok = true;
    while (out.size() < kMaxFactFile) {
        // The smaller of buffer and remaining room is asked for, so out stops exactly at the
        // limit; a longer file is cut, not refused.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxFactFile - out.size()));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A failure midway discards what was already read, so callers don't parse half a
            // value.
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

bool valid_ifname(const std::string& name) {
    // IFNAMSIZ counts the terminating NUL, so a name of IFNAMSIZ - 1 characters is the longest
    // accepted.
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be
        // refused as control characters.
        if (c == '/' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

bool NetIfFacts::loopback() const {
    return (flags & IFF_LOOPBACK) != 0;
}

bool NetIfFacts::active() const {
    return (flags & IFF_UP) != 0 && !loopback() && carrier;
}

std::optional<NetIfFacts> read_net_iface(const std::string& root, const std::string& name) {
    if (!valid_ifname(name)) {
        return std::nullopt;
    }
    const std::string base = "/sys/class/net/" + name + "/";
    const auto flags = read_fact_file(root, base + "flags");
    // The flags file decides whether the interface exists; the files read after it may be missing
    // and only leave defaults.
    if (!flags) {
        return std::nullopt;
    }
    NetIfFacts f;
    f.name = name;
    // Base 16 accepts the 0x prefix: "0x1003" gives the up, broadcast and multicast bits.
    // Unparsable text gives 0, which reads as an interface that is down.
    f.flags = static_cast<unsigned>(to_number(*flags, 16).value_or(0));
    f.carrier = to_number(read_fact_file(root, base + "carrier").value_or("")).value_or(0) == 1;
    f.operstate = first_line(read_fact_file(root, base + "operstate"));
    f.mtu =
        static_cast<long>(to_number(read_fact_file(root, base + "mtu").value_or("")).value_or(0));
    f.speedMbps = static_cast<long>(
        to_number(read_fact_file(root, base + "speed").value_or("")).value_or(-1));
    // Zero and negative readings are folded into the one value that means no known rate.
    if (f.speedMbps <= 0) {
        f.speedMbps = -1;
    }
    f.ifindex = static_cast<long>(
        to_number(read_fact_file(root, base + "ifindex").value_or("")).value_or(0));
    f.mac = first_line(read_fact_file(root, base + "address"));
    return f;
}

std::vector<NetIfFacts> read_net_ifaces(const std::string& root) {
    std::vector<NetIfFacts> all;
    for (const auto& n : list_dir(join(root, "/sys/class/net"))) {
        // Entries without readable flags drop out here, such as the plain file bonding_masters
        // that the bonding driver puts in this directory.
        if (auto f = read_net_iface(root, n)) {
            all.push_back(std::move(*f));
        }
    }
    // list_dir delivered the names sorted, and the stable sort keeps that order among equal
    // indexes.
    std::stable_sort(all.begin(), all.end(), [](const NetIfFacts& a, const NetIfFacts& b) {
        return a.ifindex < b.ifindex;
    });
    return all;
}

std::map<std::string, std::string> read_os_release(const std::string& root) {
    std::map<std::string, std::string> kv;
    auto text = read_fact_file(root, "/etc/os-release");
    // The fallback is for an unreadable first file only; an empty one is accepted and gives an
    // empty map.
    if (!text) {
        text = read_fact_file(root, "/usr/lib/os-release");
    }
    if (!text) {
        return kv;
    }
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        std::string raw = line.substr(eq + 1);
        std::string val;
        char quote = 0;
        // Removes shell-style quoting in one pass, where quote holds the open quote character or
        // 0. "A \"B\"" in double quotes becomes A "B"; inside single quotes a backslash stays
        // literal. The other kind of quote inside a quoted part is kept as text.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
                val += raw[++i];
            } else {
                val += c;
            }
        }
        // A key that appears twice keeps its last value.
        kv[key] = val;
    }
    return kv;
}

std::vector<PowerSupply> read_power_supplies(const std::string& root) {
    std::vector<PowerSupply> out;
    for (const auto& n : list_dir(join(root, "/sys/class/power_supply"))) {
        const std::string base = "/sys/class/power_supply/" + n + "/";
        PowerSupply p;
        p.name = n;
        p.type = first_line(read_fact_file(root, base + "type"));
        p.status = first_line(read_fact_file(root, base + "status"));
        p.capacity = static_cast<int>(
            to_number(read_fact_file(root, base + "capacity").value_or("")).value_or(-1));
        if (p.capacity < 0 || p.capacity > 100) {
            p.capacity = -1;
        }
        p.online = to_number(read_fact_file(root, base + "online").value_or("")).value_or(0) == 1;
        // A supply without this file counts as present, whereas a missing online file counts as
        // offline.
        p.present =
            to_number(read_fact_file(root, base + "present").value_or("1")).value_or(1) == 1;
        out.push_back(std::move(p));
    }
    return out;
}

std::string read_kernel_type(const std::string& root) {
    return first_line(read_fact_file(root, "/proc/sys/kernel/ostype"));
}

std::string read_kernel_release(const std::string& root) {
    return first_line(read_fact_file(root, "/proc/sys/kernel/osrelease"));
}

std::string read_cpu_brand(const std::string& root) {
    const auto text = read_fact_file(root, "/proc/cpuinfo");
    if (!text) {
        return {};
    }
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) {
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string v = line.substr(colon + 1);
        const auto b = v.find_first_not_of(" \t");
        const auto e = v.find_last_not_of(" \t\r");
        // A value of blanks only gives an empty string.
        return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
    }
    return {};
}

std::optional<std::vector<ProcessorTicks>> read_processor_ticks(const std::string& root) {
    const auto text = read_fact_file(root, "/proc/stat");
    if (!text) {
        return std::nullopt;
    }
    // The processor number is kept beside its counters just for the sort below.
    std::vector<std::pair<long, ProcessorTicks>> rows;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // "cpuN user nice system idle ..."; the bare "cpu" line is the total.
        if (line.size() < 4 || line.rfind("cpu", 0) != 0 || line[3] < '0' || line[3] > '9') {
            continue;
        }
        std::istringstream ls(line.substr(3));
        long idx = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0;
        // The file has nice before system, unlike the struct, so the fields are matched by name.
        // Columns after idle are left unread.
        if (!(ls >> idx >> user >> nice >> system >> idle) || idx < 0 || idx > 4095) {
            continue;
        }
        ProcessorTicks t;
        // The cast keeps the low 32 bits: 4294967301 becomes 5. Unsigned 32-bit subtraction of two
        // samples still gives the right difference across one wrap.
        t.user = static_cast<uint32_t>(user);
        t.nice = static_cast<uint32_t>(nice);
        t.system = static_cast<uint32_t>(system);
        t.idle = static_cast<uint32_t>(idle);
        rows.emplace_back(idx, t);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Positions are ranks, not processor numbers: with cpu0 and cpu2 listed, cpu2 lands at
    // position 1.
    std::vector<ProcessorTicks> out;
    for (const auto& r : rows) {
        out.push_back(r.second);
    }
    return out;
}

std::optional<VmPageCounts> read_vm_page_counts(const std::string& root, long pageSize) {
    if (pageSize <= 0) {
        return std::nullopt;
    }
    const auto text = read_fact_file(root, "/proc/meminfo");
    if (!text) {
        return std::nullopt;
    }
    std::map<std::string, unsigned long long> kb;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::istringstream vs(line.substr(colon + 1));
        unsigned long long v = 0;
        // Extraction stops at the blank before the unit, so "16384 kB" stores 16384.
        if (vs >> v) {
            kb[line.substr(0, colon)] = v;
        }
    }
    if (!kb.count("MemTotal") || !kb.count("MemFree")) {
        return std::nullopt;
    }
    const unsigned long long total = kb["MemTotal"];
    // Each part is capped by what the earlier ones left, so no unsigned subtraction drops below
    // zero. With total 1000, free 300, active 500 and inactive 400, inactive is cut to 200 and
    // wired is 0. A missing Active or Inactive counts as 0 and so ends up in wired.
    const unsigned long long free = std::min(kb["MemFree"], total);
    const unsigned long long active = std::min(kb["Active"], total - free);
    const unsigned long long inactive = std::min(kb["Inactive"], total - free - active);
    const unsigned long long wired = total - free - active - inactive;
    const unsigned long long pageKb = static_cast<unsigned long long>(pageSize) / 1024u;
    // A page size under 1024 rounds to 0 here and would divide by zero below.
    if (pageKb == 0) {
        return std::nullopt;
    }
    VmPageCounts c;
    // Each division rounds down, so the four counts together can fall up to three pages short of
    // the total.
    c.free_count = static_cast<uint32_t>(free / pageKb);
    c.active_count = static_cast<uint32_t>(active / pageKb);
    c.inactive_count = static_cast<uint32_t>(inactive / pageKb);
    c.wire_count = static_cast<uint32_t>(wired / pageKb);
    return c;
}

long page_size() {
    // sysconf reports failure as -1, which read_vm_page_counts refuses.
    return ::sysconf(_SC_PAGESIZE);
}

} // namespace WEXA::PLATFORM

// Interface byte counters on Linux. The calling thread's own device table
// (/proc/thread-self/net/dev) comes first: the kernel fills it under RCU,
// as the whole list at once, while a netlink link query waits for the
// network configuration lock, which every namespace or link set-up and
// teardown on the machine holds for up to tens of milliseconds. The tick
// reads these counters beside the sessions' own, so a wait there is
// traffic the interface counts and the sessions do not. Both carry 64-bit
// totals; /proc/self would show the namespace of the main thread and
// /sys/class/net that of the mount. Netlink stays for a system without
// /proc.
#include "platform/nicstats.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace WEXA {
namespace {

constexpr uint64_t kNoValue = static_cast<uint64_t>(-1);

// One RTM_GETLINK request for the index; true when the reply carried
// IFLA_STATS64 for it.
bool QueryNetlink(unsigned int ifindex, uint64_t& rx, uint64_t& tx) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return false;
    }
    // The kernel answers at once; the limit only guards against a stuck socket.
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    struct {
        nlmsghdr nh;
        ifinfomsg ifi;
    } req{};
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.nh.nlmsg_type = RTM_GETLINK;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.nh.nlmsg_seq = 1;
    req.ifi.ifi_family = AF_UNSPEC;
    req.ifi.ifi_index = static_cast<int>(ifindex);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) >= 0) {
        // A single-link request gets one reply: the link or an error.
        std::vector<char> buf(32 * 1024);
        ssize_t len = ::recv(fd, buf.data(), buf.size(), 0);
        int left = len > 0 ? static_cast<int>(len) : 0;
        for (auto* nh = reinterpret_cast<nlmsghdr*>(buf.data()); !found && NLMSG_OK(nh, left);
             nh = NLMSG_NEXT(nh, left)) {
            if (nh->nlmsg_type != RTM_NEWLINK || nh->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
                continue;
            }
            auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(nh));
            if (static_cast<unsigned int>(ifi->ifi_index) != ifindex) {
                continue;
            }
            int alen = static_cast<int>(IFLA_PAYLOAD(nh));
            for (auto* rta = IFLA_RTA(ifi); RTA_OK(rta, alen); rta = RTA_NEXT(rta, alen)) {
                if (rta->rta_type == IFLA_STATS64 &&
                    RTA_PAYLOAD(rta) >= sizeof(rtnl_link_stats64)) {
                    rtnl_link_stats64 st;
                    std::memcpy(&st, RTA_DATA(rta), sizeof st); // attribute data may be unaligned
                    rx = st.rx_bytes;
                    tx = st.tx_bytes;
                    found = true;
                }
            }
        }
    }
    ::close(fd);
    return found;
}

// The same totals from the calling thread's device table.
bool QueryProcNetDev(unsigned int ifindex, uint64_t& rx, uint64_t& tx) {
    char name[IF_NAMESIZE + 1] = {};
    if (::if_indextoname(ifindex, name) == nullptr) {
        return false;
    }
    std::ifstream in("/proc/thread-self/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string dev = line.substr(0, colon);
        dev.erase(0, dev.find_first_not_of(' '));
        if (dev != name) {
            continue;
        }
        std::istringstream fields(line.substr(colon + 1));
        uint64_t v[9] = {};
        for (auto& x : v) {
            if (!(fields >> x)) {
                return false;
            }
        }
        rx = v[0];
        tx = v[8];
        return true;
    }
    return false;
}

} // namespace

NicStats GetNICStats(unsigned int ifindex) {
    NicStats m;
    m["obytes"] = kNoValue;
    m["ibytes"] = kNoValue;
    if (ifindex == 0) {
        return m;
    }
    uint64_t rx = 0;
    uint64_t tx = 0;
    if (QueryProcNetDev(ifindex, rx, tx) || QueryNetlink(ifindex, rx, tx)) {
        m["ibytes"] = rx;
        m["obytes"] = tx;
    }
    return m;
}

} // namespace WEXA

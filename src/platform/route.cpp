/*
 * Finds the interface, gateway and source address the kernel would use for a numeric destination,
 * through a single rtnetlink exchange. The text address is parsed first, so a malformed one fails
 * before a socket is opened. One RTM_GETROUTE request then goes out, and replies are read until a
 * message carrying its sequence number settles the outcome. Lookups that lead nowhere, whether by
 * a kernel error or a route that refuses traffic, share the reason "not in table".
 */
#include "platform/route.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace WEXA::PLATFORM {

namespace {

// Closes the descriptor on each return path of route_get; a failed socket() leaves -1, which is
// skipped. Don't copy it: both copies would close the same descriptor.
struct Sock {
    int fd;
    ~Sock() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string addr_text(int family, const void* data) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(family, data, buf, sizeof buf) == nullptr) {
        return {};
    }
    return buf;
}

} // namespace

// Only attributes found in the reply are written to `out`, so pass a fresh RouteInfo: an old
// gateway would otherwise survive a lookup of a directly reachable address.
bool route_get(int family, const std::string& dest, RouteInfo& out, std::string& err) {
    unsigned char addr[16] = {};
    const std::size_t alen = family == AF_INET ? 4 : 16;
    if ((family != AF_INET && family != AF_INET6) || ::inet_pton(family, dest.c_str(), addr) != 1) {
        err = "bad address: " + dest;
        return false;
    }

    Sock s{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (s.fd < 0) {
        err = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Without a limit a missing reply would block recv for good; after two seconds it fails and
    // the loop returns a "recv: " reason.
    timeval tv{2, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    struct {
        nlmsghdr nh;
        rtmsg rt;
        char attrs[64];
    } req{};
    // The length covers header and rtmsg at first, which places the attribute just behind them; it
    // grows once the attribute is filled in. For IPv4 that is 28 bytes, then 28 + 8 = 36; for
    // IPv6, 28 + 20 = 48.
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = static_cast<unsigned char>(family);
    // Prefix length in bits, 32 or 128: one host, not a network.
    req.rt.rtm_dst_len = static_cast<unsigned char>(alen * 8);
    auto* rta =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req) + NLMSG_ALIGN(req.nh.nlmsg_len));
    rta->rta_type = RTA_DST;
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(alen));
    std::memcpy(RTA_DATA(rta), addr, alen);
    req.nh.nlmsg_len = NLMSG_ALIGN(req.nh.nlmsg_len) + RTA_ALIGN(rta->rta_len);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s.fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        err = std::string("send: ") + std::strerror(errno);
        return false;
    }

    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = std::string("recv: ") + std::strerror(errno);
            return false;
        }
        int len = static_cast<int>(n);
        for (auto* nh = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(nh, len);
             nh = NLMSG_NEXT(nh, len)) {
            if (nh->nlmsg_seq != 1) {
                continue;
            }
            if (nh->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(nh));
                // The kernel sends negated errno values, hence the minus signs here and in
                // strerror.
                err = e->error == -ENETUNREACH || e->error == -EHOSTUNREACH || e->error == -ESRCH
                          ? std::string("not in table")
                          : std::string(std::strerror(-e->error));
                return false;
            }
            if (nh->nlmsg_type != RTM_NEWROUTE) {
                continue;
            }
            const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(nh));
            // These come back as ordinary routes rather than errors, so the type must be tested
            // before any attribute is used.
            if (rt->rtm_type == RTN_UNREACHABLE || rt->rtm_type == RTN_BLACKHOLE ||
                rt->rtm_type == RTN_PROHIBIT) {
                err = "not in table";
                return false;
            }
            int alen2 = static_cast<int>(RTM_PAYLOAD(nh));
            for (auto* a = RTM_RTA(rt); RTA_OK(a, alen2); a = RTA_NEXT(a, alen2)) {
                const std::size_t plen = RTA_PAYLOAD(a);
                if (a->rta_type == RTA_OIF && plen >= sizeof(int)) {
                    std::memcpy(&out.ifindex, RTA_DATA(a), sizeof(int));
                } else if (a->rta_type == RTA_GATEWAY && plen == alen) {
                    out.gateway = addr_text(family, RTA_DATA(a));
                } else if (a->rta_type == RTA_PREFSRC && plen == alen) {
                    out.source = addr_text(family, RTA_DATA(a));
                }
            }
            char name[IF_NAMESIZE] = {};
            // A reply without RTA_OIF leaves the index of a fresh RouteInfo at 0 and ends here
            // too.
            if (out.ifindex <= 0 ||
                ::if_indextoname(static_cast<unsigned>(out.ifindex), name) == nullptr) {
                err = "not in table";
                return false;
            }
            out.ifname = name;
            return true;
        }
    }
}

} // namespace WEXA::PLATFORM

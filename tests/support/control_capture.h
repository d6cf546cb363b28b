// Test support: the FTP control connections of a pass as an observer
// outside the program saw them: tcpdump on the client's interface, with the
// kernel's timestamps, which do not wait for a starved process. What the
// program's own trace cannot say (what it sent, and when) is read here.
#pragma once

#include "support/process.h"

#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtest {

// Seconds on the system clock, as the capture's timestamps read.
inline double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One control connection: the lines each side sent, each at the time the
// segment that completed it passed the interface.
struct ControlConn {
    struct Line {
        double at;
        std::string text;
    };
    std::string client; // address and port of the client's end
    std::vector<Line> fromServer;
    std::vector<Line> fromClient;
    std::optional<double> opened;       // the client's SYN
    std::optional<double> clientClosed; // its FIN or RST
};

// The capture file's connections to port 21, in the order they opened.
// Ethernet frames, IPv4 or IPv6 without extension headers: what a veth
// carries here.
inline std::vector<ControlConn> ReadControlCapture(const std::string& pcap) {
    const std::string f = ReadFile(pcap);
    std::vector<ControlConn> conns;
    if (f.size() < 24) {
        return conns;
    }
    auto u32 = [&f](std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(f[at + static_cast<std::size_t>(i)]);
        }
        return v;
    };
    auto be16 = [&f](std::size_t at) {
        return static_cast<uint32_t>((static_cast<unsigned char>(f[at]) << 8) |
                                     static_cast<unsigned char>(f[at + 1]));
    };
    auto be32 = [&](std::size_t at) { return (be16(at) << 16) | be16(at + 2); };
    const uint32_t magic = u32(0);
    if (magic != 0xa1b2c3d4 && magic != 0xa1b23c4d) {
        return conns;
    }
    const double fraction = magic == 0xa1b2c3d4 ? 1e-6 : 1e-9;
    struct Stream {
        std::optional<uint32_t> next;
        std::string partial;
    };
    std::map<std::string, std::size_t> byClient;
    std::map<std::string, Stream> streams; // client key + direction
    for (std::size_t at = 24; at + 16 <= f.size();) {
        const double ts = u32(at) + u32(at + 4) * fraction;
        const std::size_t len = u32(at + 8);
        const std::size_t pkt = at + 16;
        at = pkt + len;
        if (at > f.size() || len < 14) {
            break;
        }
        const uint32_t type = be16(pkt + 12);
        std::size_t tcp = 0;
        std::size_t end = 0;
        std::string src, dst;
        char buf[64];
        if (type == 0x0800 && len >= 34) {
            const std::size_t ip = pkt + 14;
            if (static_cast<unsigned char>(f[ip + 9]) != 6) {
                continue;
            }
            tcp = ip + (static_cast<unsigned char>(f[ip]) & 0x0f) * 4u;
            end = std::min(at, ip + be16(ip + 2));
            for (std::size_t side = 0; side < 2; ++side) {
                const std::size_t a = ip + 12 + side * 4;
                std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned char>(f[a]),
                              static_cast<unsigned char>(f[a + 1]),
                              static_cast<unsigned char>(f[a + 2]),
                              static_cast<unsigned char>(f[a + 3]));
                (side == 0 ? src : dst) = buf;
            }
        } else if (type == 0x86dd && len >= 54) {
            const std::size_t ip = pkt + 14;
            if (static_cast<unsigned char>(f[ip + 6]) != 6) {
                continue;
            }
            tcp = ip + 40;
            end = std::min(at, tcp + be16(ip + 4));
            for (std::size_t side = 0; side < 2; ++side) {
                std::string s;
                for (std::size_t w = 0; w < 8; ++w) {
                    std::snprintf(buf, sizeof buf, "%s%x", w ? ":" : "",
                                  be16(ip + 8 + side * 16 + w * 2));
                    s += buf;
                }
                (side == 0 ? src : dst) = "[" + s + "]";
            }
        } else {
            continue;
        }
        if (tcp + 20 > end) {
            continue;
        }
        const uint32_t sport = be16(tcp);
        const uint32_t dport = be16(tcp + 2);
        const bool fromClient = dport == 21;
        if (!fromClient && sport != 21) {
            continue;
        }
        const std::string client =
            fromClient ? src + ":" + std::to_string(sport) : dst + ":" + std::to_string(dport);
        auto found = byClient.find(client);
        if (found == byClient.end()) {
            found = byClient.emplace(client, conns.size()).first;
            conns.push_back(ControlConn{client, {}, {}, std::nullopt, std::nullopt});
        }
        ControlConn& c = conns[found->second];
        const uint32_t seq = be32(tcp + 4);
        const std::size_t payload = tcp + (static_cast<unsigned char>(f[tcp + 12]) >> 4) * 4u;
        const unsigned flags = static_cast<unsigned char>(f[tcp + 13]);
        Stream& s = streams[client + (fromClient ? ">" : "<")];
        if ((flags & 0x02) != 0) { // SYN
            s.next = seq + 1;
            if (fromClient && !c.opened) {
                c.opened = ts;
            }
        }
        if (payload < end) {
            std::string data = f.substr(payload, end - payload);
            // A retransmission: keep only what was not seen before.
            if (s.next) {
                const int32_t ahead = static_cast<int32_t>(*s.next - seq);
                if (ahead >= static_cast<int32_t>(data.size())) {
                    data.clear();
                } else if (ahead > 0) {
                    data.erase(0, static_cast<std::size_t>(ahead));
                }
            }
            s.next = seq + static_cast<uint32_t>(end - payload);
            s.partial += data;
            for (std::size_t nl; (nl = s.partial.find('\n')) != std::string::npos;) {
                std::string line = s.partial.substr(0, nl);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                (fromClient ? c.fromClient : c.fromServer).push_back({ts, line});
                s.partial.erase(0, nl + 1);
            }
        }
        if (fromClient && (flags & 0x05) != 0 && !c.clientClosed) { // FIN or RST
            c.clientClosed = ts;
        }
    }
    return conns;
}

// tcpdump on interface `dev` (in namespace `ns`, or the caller's own when
// empty), the control port only, each packet written as it comes. The
// caller's network namespace must be the one of `dev`: the capture ends on
// a marker the caller sends out of it.
class ControlCapture {
public:
    ControlCapture(const std::string& ns, const std::string& dev) : device(dev) {
        file = dir.path + "/control.pcap";
        const std::string err = dir.path + "/tcpdump.err";
        std::string cmd = "exec ";
        if (!ns.empty()) {
            cmd += "ip netns exec '" + ns + "' ";
        }
        cmd += "tcpdump -i '" + dev + "' -w '" + file +
               "' -U --immediate-mode -Z root -s 512 'tcp port 21 or udp port 9' 2>'" + err + "'";
        proc = std::make_unique<Child>(std::vector<std::string>{"sh", "-c", cmd});
        ready = proc->pid > 0 &&
                WaitFor([&] { return ReadFile(err).find("listening on") != std::string::npos; },
                        kReadyBound);
        if (!ready) {
            why = "tcpdump did not start: " + ReadFile(err);
        }
    }
    // Ends the capture (tcpdump writes out what it holds on SIGTERM) and
    // reads it; `observedUntil` is when the observation ended.
    std::vector<ControlConn> stop() {
        observedUntil = WallSeconds();
        // A starved tcpdump may still hold packets the kernel took: a marker
        // sent after the pass, once in the file, has everything before it.
        const std::string marker = "vtest-capture-end-" + std::to_string(::getpid());
        WaitFor(
            [&] {
                SendMarker(marker);
                return WaitFor([&] { return ReadFile(file).find(marker) != std::string::npos; },
                               std::chrono::milliseconds(200));
            },
            std::chrono::seconds(30));
        ::kill(proc->pid, SIGTERM);
        int st = 0;
        if (WaitFor([&] { return ::waitpid(proc->pid, &st, WNOHANG) == proc->pid; },
                    std::chrono::seconds(30))) {
            proc->pid = -1;
        }
        proc->end();
        return ReadControlCapture(file);
    }
    // One broadcast datagram to the discard port out of `device` only: it
    // stays on the test's own link.
    void SendMarker(const std::string& marker) const {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            return;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                     static_cast<socklen_t>(device.size()));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        ::sendto(fd, marker.data(), marker.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
        ::close(fd);
    }
    std::string device;
    TempDir dir;
    std::string file;
    std::unique_ptr<Child> proc;
    bool ready = false;
    std::string why;
    double observedUntil = 0;
};

} // namespace vtest

// Kept apart: the kernel's tcp_info names tcpi_bytes_acked, the C library's
// copy of the structure stops before it, and the two headers do not mix.
#include "platform/tcp_acked.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace WEXA {

std::optional<uint64_t> TcpBytesAcked(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) {
        return std::nullopt;
    }
    // An older kernel hands back a shorter structure without the count.
    if (len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        return std::nullopt;
    }
    return info.tcpi_bytes_acked;
}

std::optional<uint64_t> TcpUnacknowledged(int fd) {
    int queued = 0;
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(queued);
}

} // namespace WEXA

// The upload backlog bound and the acknowledged count.
#include "measure/upload_account.h"

#include "platform/tcp_acked.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <optional>

namespace WEXA {

void UploadAccount::lend(int fd) {
    std::lock_guard<std::mutex> lock(ackMutex);
    if (!bAckFinal) {
        iAckFd = fd;
    }
}

int UploadAccount::start(int fd, uint64_t sent) {
    int err = 0;
    if (ulUnsentFloor > 0) {
        err = bound(fd, ulUnsentFloor);
        tpRateStart = std::chrono::steady_clock::now();
        ullRateStartBytes = sent;
    }
    return err;
}

// Without a bound the kernel wakes the writer only once about a third of the
// send buffer is free again, so the sent counter runs ahead of the wire by up to the
// whole buffer and moves in steps of hundreds of kilobytes. With the mark a
// write is taken only while less than the mark waits unsent.
int UploadAccount::bound(int fd, uint64_t mark) {
    const int value = static_cast<int>(std::min<uint64_t>(mark, INT_MAX));
    if (setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, sizeof value) != 0) {
        const int err = errno;
        ulUnsentFloor = 0;
        return err;
    }
    ulUnsentMark = mark;
    return 0;
}

void UploadAccount::release(const std::atomic<uint64_t>& sent) {
    std::lock_guard<std::mutex> lock(ackMutex);
    // What the peer acknowledged since the tick's last reading counts too: a
    // connection that ends early (a 426, a failed write, the control
    // deadline) would otherwise keep the previous second's count. After the
    // pass's QUIT the count is frozen and stays so.
    if (iAckFd >= 0) {
        read_acked(sent);
        iAckFd = -1;
    }
}

void UploadAccount::freeze() {
    std::lock_guard<std::mutex> lock(ackMutex);
    iAckFd = -1;
    bAckFinal = true;
}

uint64_t UploadAccount::acked(const std::atomic<uint64_t>& sent) const {
    std::lock_guard<std::mutex> lock(ackMutex);
    if (iAckFd >= 0) {
        read_acked(sent);
    }
    return ullAckedLast;
}

void UploadAccount::read_acked(const std::atomic<uint64_t>& sent) const {
    // Read before the socket: a write completing in between only makes the
    // reading lower for this tick, never higher than what the peer has.
    const uint64_t counted = sent.load(std::memory_order_acquire);
    std::optional<uint64_t> acked = TcpBytesAcked(iAckFd);
    if (!acked) {
        if (auto queued = TcpUnacknowledged(iAckFd)) {
            acked = counted > *queued ? counted - *queued : 0;
        }
    }
    // A failed query or a reset socket keeps the last reading; the count
    // never goes back nor above what the session counted as sent.
    if (acked) {
        ullAckedLast = std::max(ullAckedLast, std::min(*acked, counted));
    }
}

} // namespace WEXA

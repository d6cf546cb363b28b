// The accounting of an upload session's data connection: the optional bound
// on the socket's unsent backlog, which follows the session's rate, and the count
// of bytes the peer has acknowledged, which the tick reads from its own
// thread. The session keeps the socket and the sent counter and hands them
// in; nothing here runs per transfer but the rate window's test.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace WEXA {

class UploadAccount {
public:
    // Optional bound on the upload socket's unsent backlog
    // (TCP_NOTSENT_LOWAT): the larger of ulUnsentFloor bytes and ulUnsentMs
    // milliseconds of the session's own recent rate; ulUnsentFloor 0 (the
    // default) leaves the backlog to the kernel, ulUnsentMs 0 keeps the mark
    // at the floor. The bound kept the bytes counted as sent close to the
    // wire; uploads now count what the peer acknowledged, which the backlog
    // does not move, and on a long round trip the bound held bbr in its
    // start-up: with 8 ms of the rate unsent every rate sample was
    // application-limited. Measured with one 8 s upload session:
    // - 100 Mbit/s, 80 ms, bbr, five passes each, on a delayed link that lost
    //   no packets of its own: with the bound -5.89 ... +0.25 % from the
    //   ceiling and 19,626-25,121 retransmitted segments a pass (the interface
    //   sending 118-131 Mbit/s into the link in earlier runs); without it
    //   -8.32 ... -0.78 % and 4,982-12,163, iperf3 on the same link
    //   -3.2 ... -2.1 %. Without the bound a pass loses most where the second
    //   after a loss burst at the shaper reads over the interface and is
    //   rejected. (An earlier set, the link itself dropping up to 370 packets
    //   a row: with the bound -4.41 ... -0.09 %, without -1.78 ... -0.03 %.)
    // - 0 ms, 100 Mbit/s and 1 Gbit/s, both families: without the bound every
    //   pass within 0.05 % of the ceiling and every accepted second within
    //   -0.51 ... +0.24 % of the interface (with it, in the same run, within
    //   -0.21 ... -0.05 %).
    uint64_t ulUnsentFloor = 0;
    uint64_t ulUnsentMs = 8;
    // Largest unsent mark; far above any send buffer the kernel gives.
    static constexpr uint64_t kMaxUnsentMark = 64ull * 1024 * 1024;

    // The functions returning int give 0, or the errno of a bound the system
    // refused; the floor is then 0 and the backlog the kernel's from there on.

    // The upload data connection stands on fd: acked() reads it from now
    // on, unless the pass is already over.
    void lend(int fd);
    // Bounds the new connection's backlog at the floor and starts the rate
    // window at sent bytes.
    int start(int fd, uint64_t sent);
    // After every completed write, on the session's loop.
    int after_write(int fd, const std::atomic<uint64_t>& sent) {
        if (ulUnsentFloor > 0 && ulUnsentMs > 0) {
            return follow_rate(fd, sent);
        }
        return 0;
    }
    // The lent socket is about to close: what the peer acknowledged since the
    // tick's last reading counts too, and the descriptor is not read again
    // (the system may hand it to another socket).
    void release(const std::atomic<uint64_t>& sent);
    // The pass is over (the tick has taken its last reading): the count keeps
    // that reading, as the sent counter keeps its own.
    void freeze();
    // From any thread: the bytes the peer has acknowledged, never more than
    // sent and never less than an earlier reading.
    uint64_t acked(const std::atomic<uint64_t>& sent) const;

private:
    int follow_rate(int fd, const std::atomic<uint64_t>& sent);
    int bound(int fd, uint64_t mark);
    // One reading of the lent socket into ullAckedLast; ackMutex held.
    void read_acked(const std::atomic<uint64_t>& sent) const;

    // Rate window of the backlog mark.
    std::chrono::steady_clock::time_point tpRateStart{};
    uint64_t ullRateStartBytes = 0;
    uint64_t ulUnsentMark = 0;
    // The upload data socket's descriptor while acked may read it (-1
    // otherwise), and its last reading; both guarded by ackMutex, which the
    // session's loop takes only when the socket connects or closes.
    mutable std::mutex ackMutex;
    int iAckFd = -1;
    bool bAckFinal = false; // the pass is over: the socket is not lent again
    mutable uint64_t ullAckedLast = 0;
};

// The mark follows the rate: a fixed small mark would throttle a fast link
// (the next write must come before the backlog drains), a large one would
// let the counter lead a slow link by a large share of a second.
inline int UploadAccount::follow_rate(int fd, const std::atomic<uint64_t>& sent) {
    constexpr auto window = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    if (now - tpRateStart < window) {
        return 0;
    }
    const uint64_t bytes = sent.load(std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(now - tpRateStart).count();
    const double bytesPerSecond = static_cast<double>(bytes - ullRateStartBytes) / seconds;
    tpRateStart = now;
    ullRateStartBytes = bytes;
    // A mark of T ms of the rate throttles only when the loop takes longer
    // than T/2 to come back to the socket, so a mark that was too small
    // grows window by window.
    const double wanted = bytesPerSecond * static_cast<double>(ulUnsentMs) / 1000.0;
    const uint64_t mark = std::max<uint64_t>(
        ulUnsentFloor,
        static_cast<uint64_t>(std::min(wanted, static_cast<double>(kMaxUnsentMark))));
    // Small changes are not worth a system call.
    if (mark > ulUnsentMark + ulUnsentMark / 4 || mark < ulUnsentMark - ulUnsentMark / 4) {
        return bound(fd, mark);
    }
    return 0;
}

} // namespace WEXA

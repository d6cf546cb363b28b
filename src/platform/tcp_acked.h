// What the peer of a TCP socket has acknowledged of the bytes written to it.
#pragma once

#include <cstdint>
#include <optional>

namespace WEXA {

// The kernel's count of bytes the peer acknowledged on the connected socket
// fd (TCP_INFO), or nothing when the kernel does not report it.
std::optional<uint64_t> TcpBytesAcked(int fd);

// Bytes written to fd that the peer has not acknowledged yet, sent or not
// (SIOCOUTQ), or nothing when the query fails.
std::optional<uint64_t> TcpUnacknowledged(int fd);

} // namespace WEXA

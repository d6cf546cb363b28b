/*
 * Lets a program ask an already running instance of the same user to raise itself, over a Unix
 * socket in a private directory. szEndpoint finds or makes that directory and names the socket.
 * bStart binds it and starts a thread running vServe, which checks each connection's account,
 * reads one request line, calls the raise callback and answers "ok". bRequestRaise is the client
 * side and reports success only on that answer. vStop wakes the thread through a pipe and joins it
 * before closing the descriptors they share.
 */
#include "platform/instance_service.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmar_ipc {

namespace {

using Clock = std::chrono::steady_clock;

void vTrace(const TraceFn& trace, const std::string& text) {
    if (trace) {
        trace("[single instance] " + text);
    }
}

std::string szLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Counts the slash and, by the strict comparison, the closing NUL: with Linux's 108-byte sun_path
// the whole path may have 107 characters.
bool bFitsSocketPath(const std::string& dir) {
    return dir.size() + 1 + std::strlen(kService) < sizeof(sockaddr_un{}.sun_path);
}

// An overlong path is refused rather than cut, since a cut one would name a different socket. The
// copied size + 1 includes the closing NUL.
bool bFillAddress(const std::string& path, sockaddr_un* addr) {
    if (path.empty() || path.size() >= sizeof(addr->sun_path)) {
        return false;
    }
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string szMakePrivate(const std::string& dir, const TraceFn& trace) {
    if (!bFitsSocketPath(dir)) {
        vTrace(trace, "path too long: " + dir);
        return {};
    }
    // An existing directory is accepted here but has to pass the same check as a new one; its mode
    // is tested, not repaired.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        vTrace(trace, "cannot create " + dir + ": " + std::strerror(errno));
        return {};
    }
    std::string why;
    if (!bCheckPrivateDir(dir, &why)) {
        vTrace(trace, "refusing " + dir + ": " + why);
        return {};
    }
    return dir;
}

// The home directory must be ours and closed to writers from other accounts,
// or someone else could swap what lies under it.
std::string szHomeDir(const TraceFn& trace) {
    std::string home;
    // The password database is asked only when HOME is unset or not absolute. A HOME that fails
    // the checks below is refused without trying the other.
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
        home = env;
    } else {
        passwd pw{};
        passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/') {
            home = found->pw_dir;
        }
    }
    if (home.empty()) {
        vTrace(trace, "no home directory");
        return {};
    }
    struct stat st {};
    if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        vTrace(trace, "refusing " + home + ": not a directory");
        return {};
    }
    // Only write permission for group and others matters here: 0755 passes, 0775 does not.
    if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        vTrace(trace, "refusing " + home + ": open to other users");
        return {};
    }
    return home;
}

// A connection whose request line is still incomplete. The deadline is set once on accepting and
// is not moved by arriving bytes.
struct Peer {
    int fd = -1;
    Clock::time_point deadline;
    std::string buf;
};

bool bPrintable(const std::string& line) {
    return std::all_of(line.begin(), line.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

} // namespace

std::string szRequestLine(const std::string& topic) {
    return std::string(kHost) + " " + kService + " " + topic + "\n";
}

// Takes the line without its newline. Host and service must match exactly, while the topic is
// lowered first, so kTopic itself has to be in lower case to match at all. A carriage return
// before the newline makes the line unprintable and so refused.
bool bRequestAccepted(const std::string& line) {
    const std::string prefix = std::string(kHost) + " " + kService + " ";
    if (line.size() > kMaxRequest || !bPrintable(line) ||
        line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return szLower(line.substr(prefix.size())) == kTopic;
}

// Uses lstat, so a symbolic link is judged as itself and not by its target. No permission bit for
// group or others may be set: 0700 passes, 0750 leaves 050 and fails. why is written only on
// failure.
bool bCheckPrivateDir(const std::string& path, std::string* why) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        *why = std::string("cannot stat: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        *why = "is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *why = "is owned by another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        *why = "is open to other users";
        return false;
    }
    return true;
}

// Tries the runtime directory first and falls back to the home cache when it is unset, relative or
// refused, or when its subdirectory cannot be had. An empty result means that neither place would
// do.
std::string szPrivateDir(const TraceFn& trace) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string why;
        if (bCheckPrivateDir(runtime, &why)) {
            std::string dir = szMakePrivate(std::string(runtime) + "/velmar", trace);
            if (!dir.empty()) {
                return dir;
            }
        } else {
            vTrace(trace, std::string("refusing ") + runtime + ": " + why);
        }
    }
    const std::string home = szHomeDir(trace);
    if (home.empty()) {
        return {};
    }
    const std::string cache = home + "/.cache";
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        vTrace(trace, "cannot create " + cache + ": " + std::strerror(errno));
        return {};
    }
    // Looser than the check on our own subdirectory: others may read .cache, often 0755, but not
    // write to it, since a writer could replace what lies inside.
    struct stat st {};
    if (lstat(cache.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022) != 0) {
        vTrace(trace, "refusing " + cache + ": not a directory of our own closed to writers");
        return {};
    }
    return szMakePrivate(cache + "/velmar", trace);
}

std::string szEndpoint(const TraceFn& trace) {
    const std::string dir = szPrivateDir(trace);
    return dir.empty() ? std::string() : dir + "/" + kService;
}

InstanceService::InstanceService(std::function<void()> onRaise, TraceFn trace)
    : m_onRaise(std::move(onRaise)), m_trace(std::move(trace)) {}

// Destroying a std::thread that is still joinable ends the program, and the thread uses this
// object's members, so it is joined first.
InstanceService::~InstanceService() {
    vStop();
}

bool InstanceService::bStart(const std::string& endpoint, std::string* why) {
    sockaddr_un addr{};
    if (m_listen >= 0 || !bFillAddress(endpoint, &addr)) {
        *why = "unusable endpoint";
        return false;
    }
    struct stat st {};
    if (lstat(endpoint.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *why = "endpoint is not a socket";
            return false;
        }
        // A socket file left by an earlier run would make bind fail. Nothing here tests whether
        // someone still listens on it, so the caller has to settle that before starting.
        unlink(endpoint.c_str());
    }
    // The mode is set between bind and listen, so no client can connect while the file still has
    // its default permissions. Each step runs only if those before it succeeded, which leaves
    // errno to the one that failed.
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0 ||
        bind(m_listen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(endpoint.c_str(), 0600) != 0 || listen(m_listen, 16) != 0 ||
        pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = std::strerror(errno);
        // Closes whatever was opened so far; the reason is copied first because close may change
        // errno.
        vStop();
        return false;
    }
    m_endpoint = endpoint;
    m_thread = std::thread([this] { vServe(); });
    return true;
}

// May be called repeatedly, as the descriptors go back to -1. It must not be called from the raise
// callback, which runs on the very thread joined here. The socket file stays on disk until the
// next bStart removes it.
void InstanceService::vStop() {
    if (m_thread.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void InstanceService::vServe() {
    std::vector<Peer> peers;
    // Erasing ends the life of the caller's reference to this peer, so nothing may touch it after
    // a drop.
    const auto drop = [&](std::size_t i, std::atomic<unsigned>& why, const char* text) {
        ++why;
        vTrace(m_trace, std::string("request dropped: ") + text);
        close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        auto next = Clock::now() + std::chrono::hours(1);
        for (const Peer& p : peers) {
            fds.push_back({p.fd, POLLIN, 0});
            next = std::min(next, p.deadline);
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // The cast cuts fractions, so one millisecond is added: with 3.7 ms left poll waits 4, not
        // 3, and does not wake just short of the deadline to spin. After EINTR the revents are
        // still zero and only the deadlines are acted on.
        const int rc = poll(fds.data(), fds.size(),
                            static_cast<int>(std::max<long long>(0, wait.count())) + 1);
        if (rc < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        // Peers first, by index from the back, so erasing keeps the others'
        // places in `fds` (offset 2) valid.
        for (std::size_t i = peers.size(); i-- > 0;) {
            Peer& p = peers[i];
            // A peer that trickles bytes is cut at its deadline all the same.
            if (Clock::now() >= p.deadline) {
                drop(i, m_counts.timedOut, "too slow");
            } else if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char chunk[kMaxRequest + 1];
                const ssize_t n = recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                if (n <= 0) {
                    drop(i, m_counts.malformed, "closed before the end of the request");
                    continue;
                }
                p.buf.append(chunk, static_cast<std::size_t>(n));
                // A request may arrive in pieces, so the search covers all bytes gathered so far.
                // Whatever follows the first newline is ignored.
                const std::size_t end = p.buf.find('\n');
                if (end == std::string::npos) {
                    if (p.buf.size() > kMaxRequest) {
                        drop(i, m_counts.malformed, "request too long");
                    }
                    continue;
                }
                if (!bRequestAccepted(p.buf.substr(0, end))) {
                    drop(i, m_counts.malformed, "not a request of ours");
                    continue;
                }
                // The raise is on its way before the client hears "ok".
                ++m_counts.raised;
                // Runs on the service thread: while the callback works, no other peer is read and
                // no deadline is checked.
                if (m_onRaise) {
                    m_onRaise();
                }
                const char answer[] = "ok\n";
                [[maybe_unused]] const ssize_t sent =
                    send(p.fd, answer, 3, MSG_DONTWAIT | MSG_NOSIGNAL);
                close(p.fd);
                peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Accepting comes after the peer loop because a new peer has no entry in fds until the
        // next pass. One connection is taken per pass; poll returns at once if more are waiting.
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                continue;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            // The kernel supplies the peer's user id, so it does not depend on anything the client
            // sends.
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                cred.uid != geteuid()) {
                ++m_counts.foreign;
                vTrace(m_trace, "request dropped: another account");
                close(fd);
            } else if (peers.size() >= kMaxPeers) {
                // The client sees its connection closed without an "ok", which bRequestRaise
                // reports as failure.
                ++m_counts.turnedAway;
                close(fd);
            } else {
                peers.push_back({fd, Clock::now() + std::chrono::milliseconds(kRequestMillis), {}});
            }
        }
    }
}

bool bRequestRaise(const std::string& endpoint, const std::string& topic, int timeoutMs) {
    sockaddr_un addr{};
    if (!bFillAddress(endpoint, &addr)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Connecting and reading share one deadline, so timeoutMs bounds these waits together. A
    // hang-up or error also counts as ready; the call that follows finds out which it was.
    const auto waitFor = [&](short events) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{fd, events, 0};
            const int rc = poll(&p, 1, static_cast<int>(left.count()));
            if (rc > 0) {
                return true;
            }
            if (rc == 0 || errno != EINTR) {
                return false;
            }
        }
    };
    bool ok = false;
    const std::string line = szRequestLine(topic);
    int rc = -1;
    // At least one attempt is made even with a zero timeout. A missing socket file or a refused
    // connection ends the loop at once, so a client without a service does not wait.
    for (;;) {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (rc == 0 || Clock::now() >= deadline) {
            break;
        }
        if (errno == EINPROGRESS) {
            int err = 0;
            socklen_t len = sizeof err;
            // Writability only says that the attempt has ended; SO_ERROR tells whether it
            // succeeded.
            rc = (waitFor(POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                  err == 0)
                     ? 0
                     : -1;
            break;
        }
        // A full listen queue: the service is busy turning peers away; try
        // again shortly rather than give up at once.
        if (errno != EAGAIN && errno != EINTR) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The line has to go out in one call; a partial send counts as failure. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE.
    if (rc == 0 &&
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        std::string answer;
        char chunk[8];
        // The answer may come in parts, say "o" and then "k\n", so reading goes on until three
        // bytes are there, the peer closes or time runs out.
        while (answer.size() < 3 && waitFor(POLLIN)) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        ok = answer.rfind("ok\n", 0) == 0;
    }
    close(fd);
    return ok;
}

} // namespace velmar_ipc

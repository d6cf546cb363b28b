// The single-instance service: a second start under the same account asks
// the running instance to come forward over a Unix socket in a private
// directory. The peer is untrusted even when it is the same account: a
// request is a few bytes, read off the main thread with a bound on size and
// time; the running instance only ever learns "raise".
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace velmar_ipc {

inline constexpr const char* kHost = "localhost";
inline constexpr const char* kService = "wxMainApp";
inline constexpr const char* kTopic = "only-one";

// Longest request taken; the one we send is "localhost wxMainApp only-one\n".
inline constexpr std::size_t kMaxRequest = 128;
// Time a peer has from connecting to the end of its request.
inline constexpr int kRequestMillis = 2000;
// Connections read at once; more wait in the listen queue.
inline constexpr std::size_t kMaxPeers = 8;

// Where the service's trace lines go (each begins "[single instance] "); an
// empty one drops them.
using TraceFn = std::function<void(const std::string& line)>;

// The request line a client sends for `topic`.
std::string szRequestLine(const std::string& topic);

// True when `line` (without its line end) names our host and service and the
// topic "only-one" in any case.
bool bRequestAccepted(const std::string& line);

// True when `path` is a directory (not a symbolic link) owned by this user
// and closed to everyone else; otherwise false with the reason in `why`.
bool bCheckPrivateDir(const std::string& path, std::string* why);

// The user's private directory for the endpoint: "velmar" under
// XDG_RUNTIME_DIR, else ".cache/velmar" under the home directory (a place no
// other account can create first); made 0700 when missing. Empty, with a
// trace line, when no private place can be had.
std::string szPrivateDir(const TraceFn& trace = {});

// "<private dir>/wxMainApp"; empty when there is no private directory.
std::string szEndpoint(const TraceFn& trace = {});

// Why a connection was dropped, for the tests' eyes.
struct ServiceCounts {
    std::atomic<unsigned> raised{0};
    std::atomic<unsigned> foreign{0};    // another account
    std::atomic<unsigned> malformed{0};  // wrong words, too long, or binary
    std::atomic<unsigned> timedOut{0};   // not complete within the time bound
    std::atomic<unsigned> turnedAway{0}; // all peer slots busy
};

class InstanceService {
public:
    // `onRaise` runs on the service's own thread once per accepted request;
    // `trace` there too, for each request dropped.
    explicit InstanceService(std::function<void()> onRaise, TraceFn trace = {});
    ~InstanceService();
    InstanceService(const InstanceService&) = delete;
    InstanceService& operator=(const InstanceService&) = delete;

    // Binds `endpoint` (a socket a killed instance left there is replaced:
    // the caller holds the instance lock) and starts serving.
    bool bStart(const std::string& endpoint, std::string* why);
    void vStop();

    const ServiceCounts& counts() const { return m_counts; }

private:
    void vServe();

    std::function<void()> m_onRaise;
    TraceFn m_trace;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::string m_endpoint;
    ServiceCounts m_counts;
};

// The second start's side: sends the request for `topic` and waits up to
// `timeoutMs` for the answer. True when the running instance took it.
bool bRequestRaise(const std::string& endpoint, const std::string& topic, int timeoutMs);

} // namespace velmar_ipc

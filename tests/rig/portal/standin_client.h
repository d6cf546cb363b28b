// Test-side helpers for the stand-ins: reading their JSON request logs,
// starting them (and the probe client) inside namespaces, and namespace
// pairs made with tests/rig/netns/netns-pair.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rig {

// A parsed JSON value of the logs and the probe's result (objects, arrays,
// strings as bytes, numbers).
struct Json {
    enum class Type { null, number, string, array, object } type = Type::null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Out of line, where Json is complete: a pair of an incomplete type is
    // refused by clang's checks of libstdc++.
    Json();
    Json(const Json&);
    Json(Json&&) noexcept;
    Json& operator=(const Json&);
    Json& operator=(Json&&) noexcept;
    ~Json();

    const Json* find(const std::string& key) const;
    std::string str(const std::string& key) const; // "" when absent
    double num(const std::string& key) const;      // 0 when absent
};
bool parse_json(const std::string& text, Json& out);

struct LoggedRequest {
    std::string method, target, version, body, raw, peer, local;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string query;      // WHOIS log lines
    std::string incomplete; // a request cut off before its head ended
    long long t = 0;
    // Value of the first header of that name (letter case ignored), "" when none.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};
std::vector<LoggedRequest> parse_request_log(const std::vector<std::string>& lines);
std::vector<LoggedRequest> read_request_log(const std::string& path);

// Result of running a program to its end.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    long long elapsed_ms = 0;
};
// Runs argv, collecting both streams; killed after timeout_s.
RunResult run_program(const std::vector<std::string>& argv, int timeout_s = 120);

// A program left running (a stand-in server), stopped by its pid.
class Server {
public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts argv and waits (up to 60 s) for its "ready" line; false when it
    // did not come.
    bool start(const std::vector<std::string>& argv);
    void stop();
    pid_t pid() const { return pid_; }
    const std::vector<int>& ports() const { return ports_; }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::vector<int> ports_;
};

// Two namespaces joined by a veth (va<N> in a, vb<N> in b, optionally shaped
// with tbf at `rate`): a has 198.18.N.1 / fd18:N::1, b .2 / ::2.
class NetnsPair {
public:
    NetnsPair(std::string a, std::string b, int n, const std::string& rate = "");
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool ok() const { return ok_; }
    // Lines "ADDR NAME" of /etc/netns/NS/hosts (localhost lines included).
    bool hosts(const std::string& ns, const std::vector<std::string>& lines);
    // argv run inside namespace ns.
    static std::vector<std::string> in_ns(const std::string& ns, std::vector<std::string> argv);
    std::string a4() const;
    std::string b4() const;
    std::string a6() const;
    std::string b6() const;
    std::string dev_a() const;
    // Moves the calling thread (and every thread it starts later) into a.
    bool enter_a();
    // Back home; the pair's removal ends every process still in a.
    void leave_a();

private:
    std::string a_, b_;
    int n_;
    bool ok_ = false;
    int home_ = -1;
};

std::string netns_tool();
std::string portal_standin_path();
std::string whois_standin_path();
std::string net_probe_path();
bool running_as_root();
// A fresh directory under /tmp for one test's files.
std::string make_temp_dir(const std::string& tag);
bool write_file(const std::string& path, const std::string& text);

} // namespace rig

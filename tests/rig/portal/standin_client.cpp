#include "rig/portal/standin_client.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace rig {

namespace {

// The logs write every byte from 0x80 as \u00XX; Boost.JSON hands those back
// as UTF-8, so each code point below 0x100 becomes its one byte again.
std::string bytes_of(boost::json::string_view u8) {
    std::string out;
    for (std::size_t k = 0; k < u8.size();) {
        const auto c = static_cast<unsigned char>(u8[k]);
        // A lead byte of the form 110xxxxx opens a two-byte sequence: C3 A9 gives (0x03 << 6) |
        // 0x29 = 0xE9. Lead bytes C2 and C3 cover 0x80 to 0xFF, which is as high as the logs go.
        if ((c & 0xE0) == 0xC0 && k + 1 < u8.size()) {
            out.push_back(static_cast<char>(((c & 0x1F) << 6) |
                                            (static_cast<unsigned char>(u8[k + 1]) & 0x3F)));
            k += 2;
        } else {
            out.push_back(static_cast<char>(c));
            ++k;
        }
    }
    return out;
}

// Fills only the field that belongs to the value's type, so the others keep their defaults. It
// appends to items and members without clearing them, so out must be a fresh Json.
void convert(const boost::json::value& in, Json& out) {
    switch (in.kind()) {
    case boost::json::kind::string:
        out.type = Json::Type::string;
        out.text = bytes_of(in.get_string());
        break;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
        out.type = Json::Type::number;
        out.number = in.to_number<double>();
        break;
    case boost::json::kind::array:
        out.type = Json::Type::array;
        for (const auto& item : in.get_array()) {
            // The reference stays valid during the recursion because the nested call grows only
            // the child's own vectors, not this one.
            convert(item, out.items.emplace_back());
        }
        break;
    case boost::json::kind::object:
        out.type = Json::Type::object;
        for (const auto& kv : in.get_object()) {
            auto& member = out.members.emplace_back(bytes_of(kv.key()), Json{});
            convert(kv.value(), member.second);
        }
        break;
    // Booleans end up here along with null, so true and false can't be told apart afterwards.
    default:
        out.type = Json::Type::null;
        break;
    }
}

std::string lower(std::string s) {
    for (auto& c : s) {
        // std::tolower is undefined for negative values, which a plain char can hold from 0x80 up,
        // hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Needs a non-blocking descriptor: the loop stops only when read returns nothing, and on a
// blocking pipe it would wait there for the writer. End of file and "no data yet" look the same to
// the caller.
void read_available(int fd, std::string& into) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return;
        }
        into.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

Json::Json() = default;
Json::Json(const Json&) = default;
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;
Json::~Json() = default;

// The result points into members, so it is good only while this Json lives and its members are
// unchanged. A value that is not an object has no members and gives nullptr.
const Json* Json::find(const std::string& key) const {
    for (const auto& [k, v] : members) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

// A member that is present but not a string also gives "", since its text was never filled.
std::string Json::str(const std::string& key) const {
    const Json* v = find(key);
    return v != nullptr ? v->text : std::string();
}

double Json::num(const std::string& key) const {
    const Json* v = find(key);
    return v != nullptr ? v->number : 0;
}

bool parse_json(const std::string& text, Json& out) {
    // Resetting first gives convert the empty value it needs, and leaves a null value rather than
    // old content when parsing fails.
    out = Json{};
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(text, ec);
    if (ec) {
        return false;
    }
    convert(v, out);
    return true;
}

std::string LoggedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name)) {
            return v;
        }
    }
    return {};
}

// Tells a missing header from one sent with an empty value; header() returns "" for both.
bool LoggedRequest::has_header(const std::string& name) const {
    for (const auto& kv : headers) {
        if (lower(kv.first) == lower(name)) {
            return true;
        }
    }
    return false;
}

std::vector<LoggedRequest> parse_request_log(const std::vector<std::string>& lines) {
    std::vector<LoggedRequest> out;
    for (const auto& line : lines) {
        Json j;
        if (!parse_json(line, j)) {
            // Lines that are not valid JSON are dropped, so the result can be shorter than the
            // input and its indexes need not match the line numbers.
            continue;
        }
        LoggedRequest r;
        r.method = j.str("method");
        r.target = j.str("target");
        r.version = j.str("version");
        r.body = j.str("body");
        r.raw = j.str("raw");
        r.peer = j.str("peer");
        r.local = j.str("local");
        r.query = j.str("query");
        r.incomplete = j.str("incomplete");
        r.t = static_cast<long long>(j.num("t"));
        // Headers are an array of [name, value] pairs, which keeps their order and repeated names.
        // Entries without exactly two items are skipped.
        if (const Json* h = j.find("headers")) {
            for (const auto& pair : h->items) {
                if (pair.items.size() == 2) {
                    r.headers.emplace_back(pair.items[0].text, pair.items[1].text);
                }
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

// A file that can't be opened gives an empty list, just like an empty log.
std::vector<LoggedRequest> read_request_log(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return parse_request_log(lines);
}

RunResult run_program(const std::vector<std::string>& argv, int timeout_s) {
    RunResult res;
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps the original pipe ends out of the executed program; the dup2 copies on 1 and
    // 2 lack the flag and survive. A stray copy of a write end would hold back the end of file
    // that the read loop waits for.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return res;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    const auto deadline = t0 + std::chrono::seconds(timeout_s);
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        ::poll(fds, 2, 100);
        for (int k = 0; k < 2; ++k) {
            // POLLHUP counts too: once the writer is gone, read first hands over what is left and
            // then returns 0, which marks the stream closed.
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[8192];
                const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
                if (n > 0) {
                    (k == 0 ? res.out : res.err).append(buf, static_cast<std::size_t>(n));
                } else if (n == 0) {
                    (k == 0 ? out_open : err_open) = false;
                }
            }
        }
        // Checked on every round, so a program that keeps printing is stopped as well; a quiet one
        // is noticed within about 100 ms of the deadline.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // A program ended by a signal, the timeout's SIGKILL included, reports -1; one that could not
    // be executed reports 127.
    res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    res.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    return res;
}

Server::~Server() {
    stop();
}

bool Server::start(const std::vector<std::string>& argv) {
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out_pipe[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    out_fd_ = out_pipe[0];
    ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    std::string out;
    // Generous: a loaded machine may take many seconds to start a server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        read_available(out_fd_, out);
        const auto nl = out.find('\n');
        // The newline matters as much as the prefix: a read may end inside a number, and "ready
        // 80" could be the start of "ready 8080".
        if (out.rfind("ready", 0) == 0 && nl != std::string::npos) {
            // For "ready 40001 40002" the newline is at 17, so the 12 characters from 5 on are
            // parsed and ports_ gets 40001, then 40002.
            std::istringstream in(out.substr(5, nl - 5));
            int p = 0;
            while (in >> p) {
                ports_.push_back(p);
            }
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped, so its pid may be reused; clearing it keeps stop() from
            // signalling a stranger. stop() still closes the pipe.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

// Can be called again, or after a failed start: the pid and the descriptor are handled separately
// and each is set to -1 once done.
void Server::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // 300 tries 10 ms apart give the child about 3 seconds to end on SIGTERM before it is
        // killed.
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

NetnsPair::NetnsPair(std::string a, std::string b, int n, const std::string& rate)
    : a_(std::move(a)), b_(std::move(b)), n_(n) {
    std::vector<std::string> argv{netns_tool(), "up", a_, b_, std::to_string(n_)};
    if (!rate.empty()) {
        argv.push_back(rate);
    }
    // Failure does not throw; callers have to ask ok() before using the pair.
    ok_ = run_program(argv, 60).exit_code == 0;
}

NetnsPair::~NetnsPair() {
    // Must come before the removal, which ends processes still in a. It moves only the calling
    // thread, so destroy the pair on the thread that entered.
    leave_a();
    run_program({netns_tool(), "down", a_, b_}, 60);
}

std::string NetnsPair::dev_a() const {
    return "va" + std::to_string(n_);
}

bool NetnsPair::enter_a() {
    // Home is recorded only once; a second enter_a would otherwise save namespace a as the place
    // to return to.
    if (home_ < 0) {
        home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    }
    const int fd = ::open(("/var/run/netns/" + a_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // setns moves just this thread, and sockets it already has open stay in their old namespace.
    // The descriptor is not needed after the switch.
    const bool done = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return done;
}

void NetnsPair::leave_a() {
    if (home_ >= 0) {
        if (::setns(home_, CLONE_NEWNET) != 0) {
            // Nothing to fall back to; the thread stays where it is.
        }
        ::close(home_);
        // Lets a later enter_a record home afresh.
        home_ = -1;
    }
}

bool NetnsPair::hosts(const std::string& ns, const std::vector<std::string>& lines) {
    std::vector<std::string> argv{netns_tool(), "hosts", ns};
    argv.insert(argv.end(), lines.begin(), lines.end());
    return run_program(argv, 30).exit_code == 0;
}

// Only builds the command line, for run_program or Server::start. ip replaces itself with the
// program, so the child's pid is the program's own and signals reach it directly.
std::vector<std::string> NetnsPair::in_ns(const std::string& ns, std::vector<std::string> argv) {
    std::vector<std::string> full{"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// n_ is the third octet, so it has to stay within 0 to 255; 7 gives 198.18.7.1.
std::string NetnsPair::a4() const {
    return "198.18." + std::to_string(n_) + ".1";
}
std::string NetnsPair::b4() const {
    return "198.18." + std::to_string(n_) + ".2";
}
// The decimal digits of n_ are read as hex in the address: 10 gives fd18:10::1, whose second group
// is 0x10. Different numbers still give different networks.
std::string NetnsPair::a6() const {
    return "fd18:" + std::to_string(n_) + "::1";
}
std::string NetnsPair::b6() const {
    return "fd18:" + std::to_string(n_) + "::2";
}

std::string netns_tool() {
    return std::string(VELMAR_SOURCE_DIR) + "/tests/rig/netns/netns-pair";
}

std::string portal_standin_path() {
    return RIG_PORTAL_STANDIN;
}
std::string whois_standin_path() {
    return RIG_WHOIS_STANDIN;
}
std::string net_probe_path() {
    return RIG_NET_PROBE;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

std::string make_temp_dir(const std::string& tag) {
    std::string tmpl = "/tmp/velmar-" + tag + "-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* d = ::mkdtemp(buf.data());
    return d != nullptr ? std::string(d) : std::string("/tmp");
}

bool write_file(const std::string& path, const std::string& text) {
    // Replaces an existing file but does not create directories; if the open fails, the write does
    // nothing and the result is false.
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

} // namespace rig

/*
 * Runs small TCP servers that answer HTTP and whois clients from scripts and log what arrived.
 * StandinBase owns the sockets and threads: listen() opens a socket, start() gives each socket an
 * accept thread, and accepted connections get their own threads, which call the derived serve().
 * That reads the request, logs it as a JSON line and plays the next scripted reply with its delays
 * and broken endings. Waits are cut into short slices that look at the stop flag, and stop() shuts
 * the sockets down to wake blocked calls. Call listen() before start().
 */
#include "rig/portal/standin.h"

#include "rig/portal/scramble.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace rig {

namespace {

// Wall-clock time for the "t" field of the log. The waits further down use the steady clock
// instead, so a clock change cannot stretch or shorten them.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string sockaddr_text(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send() may take only part of the data, hence the loop. Without MSG_NOSIGNAL, a client
        // that has gone away would raise SIGPIPE and by default end the whole process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends one byte at a time, gap_ms apart; false when the peer or the server
// goes away first.
template <class Wait> bool send_dripping(int fd, const std::string& data, int gap_ms, Wait wait) {
    for (const char c : data) {
        // The wait also follows the last byte, so 200 bytes at a gap of 10 ms take at least 2
        // seconds.
        if (!send_all(fd, std::string(1, c)) || !wait(gap_ms)) {
            return false;
        }
    }
    return true;
}

// Reads what is there within timeout_ms; 0 on close, -1 on error or stop.
ssize_t recv_some(int fd, char* buf, std::size_t len, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) {
        // A timeout gives -2, apart from the -1 for an error, so that callers can look at the stop
        // flag and try again. recv() gives 0 once the peer has closed its side.
        return r == 0 ? -2 : -1;
    }
    return ::recv(fd, buf, len, 0);
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower() is undefined for negative values, which a
    // plain char can hold for bytes above 0x7F.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// "key=value" fields of a script line, split at blanks.
std::vector<std::pair<std::string, std::string>> fields_of(const std::string& line) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(line);
    std::string tok;
    while (in >> tok) {
        // Only the first '=' splits, so header=X-A:b=c keeps b=c in its value. A token without '='
        // becomes a name with an empty value, which is how the leading PATH of a portal script
        // line comes through.
        const auto eq = tok.find('=');
        if (eq == std::string::npos) {
            out.emplace_back(tok, "");
        } else {
            out.emplace_back(tok.substr(0, eq), tok.substr(eq + 1));
        }
    }
    return out;
}

bool script_lines(const std::string& file, std::vector<std::string>& lines, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot open " + file;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The line is trimmed before the test, so an indented '#' also starts a comment. A '#'
        // later in a line is ordinary text. New lines are added behind what the vector already
        // holds.
        const std::string t = trim(line);
        if (!t.empty() && t[0] != '#') {
            lines.push_back(t);
        }
    }
    return true;
}

} // namespace

std::string json_bytes(const std::string& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

// A '%' that does not start a readable pair stays as it is, so "50%" comes back unchanged, while
// "a%20b" becomes "a b". A '+' is not turned into a blank. %00 gives a real zero byte, which the
// string can hold.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex = text.substr(i + 1, 2);
            char* end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (hex.size() == 2 && end == hex.c_str() + 2) {
                out.push_back(static_cast<char>(v));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The map is created on first use, so RegisterPortalHandler objects in other translation units can
// fill it during static initialisation in whatever order they run. It has no lock: filling it must
// be over before connections are served.
std::map<std::string, HttpHandler>& registered_portal_handlers() {
    static std::map<std::string, HttpHandler> handlers;
    return handlers;
}

RegisterPortalHandler::RegisterPortalHandler(const std::string& path, HttpHandler handler) {
    // A second registration for the same path replaces the first.
    registered_portal_handlers()[path] = std::move(handler);
}

// ---- StandinBase ----

StandinBase::StandinBase(std::string log_path) : log_path_(std::move(log_path)) {
    // Emptying the file here keeps lines of an earlier run out of this log; write_log() later only
    // appends. With an empty path the log lives in memory alone.
    if (!log_path_.empty()) {
        std::ofstream(log_path_, std::ios::trunc).flush();
    }
}

// When this runs, the derived part is already destroyed, and a serve() still at work would use
// dead members. Each derived class therefore calls stop() in its own destructor; the call here
// then returns at once.
StandinBase::~StandinBase() {
    stop();
}

// Takes numeric addresses only; a colon marks IPv6. Port 0 lets the system choose a free port, and
// the return value is the port really bound. 0 means failure, with no socket left behind.
uint16_t StandinBase::listen(const std::string& addr, uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (addr.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (inet_pton(AF_INET6, addr.c_str(), &in6->sin6_addr) != 1) {
            return 0;
        }
        len = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        if (inet_pton(AF_INET, addr.c_str(), &in->sin_addr) != 1) {
            return 0;
        }
        len = sizeof(sockaddr_in);
    }
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ss.ss_family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return 0;
    }
    // Asks the socket for its address, because with port 0 the number is known only after bind().
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    listen_fds_.push_back(fd);
    if (bound.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

// Threads are made only for the sockets opened so far, and a second call does nothing, so a
// listen() after start() would get no accept thread.
void StandinBase::start() {
    if (started_) {
        return;
    }
    started_ = true;
    for (const int fd : listen_fds_) {
        accept_threads_.emplace_back([this, fd] { accept_loop(fd); });
    }
}

void StandinBase::accept_loop(int listen_fd) {
    while (!stopping_) {
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        const int fd =
            ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that left before being accepted is no reason to
            // stop. Other errors end the loop, among them the one that the shutdown in stop()
            // causes.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        // The local address tells the log which address the client reached, even when the
        // listening socket is bound to a wildcard.
        sockaddr_storage local{};
        socklen_t llen = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen);
        const std::string peer_text = sockaddr_text(peer);
        const std::string local_text = sockaddr_text(local);
        std::lock_guard<std::mutex> lock(conn_mtx_);
        // The flag is tested again under the lock, so a connection that arrives while stop() is
        // running is closed at once instead of getting a thread.
        if (stopping_) {
            ::close(fd);
            return;
        }
        conn_fds_.push_back(fd);
        conn_threads_.emplace_back([this, fd, peer_text, local_text] {
            serve(fd, peer_text, local_text);
            // The descriptor leaves the list and is closed under one lock. Otherwise stop() could
            // shut down a number that the system had already given to another socket. The finished
            // thread stays in conn_threads_ until stop() joins it.
            std::lock_guard<std::mutex> l(conn_mtx_);
            conn_fds_.erase(std::remove(conn_fds_.begin(), conn_fds_.end(), fd), conn_fds_.end());
            ::close(fd);
        });
    }
}

void StandinBase::stop() {
    // The exchange lets only the first caller do the work, so the explicit call in a derived
    // destructor and the one in the base destructor do not clash.
    if (stopping_.exchange(true)) {
        return;
    }
    for (const int fd : listen_fds_) {
        ::shutdown(fd, SHUT_RDWR);
    }
    // The accept threads are joined before the connection list is taken, so no new connection can
    // be added behind it. The listening descriptors are closed only after that, when no thread
    // uses them any more.
    for (auto& t : accept_threads_) {
        t.join();
    }
    for (const int fd : listen_fds_) {
        ::close(fd);
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(conn_mtx_);
        for (const int fd : conn_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // The threads are moved out and joined without the lock, because each of them needs
        // conn_mtx_ at its end to remove its descriptor; joining under the lock would deadlock.
        threads.swap(conn_threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
}

std::vector<std::string> StandinBase::log_lines() const {
    std::lock_guard<std::mutex> lock(log_mtx_);
    return lines_;
}

void StandinBase::write_log(const std::string& json_line) {
    std::lock_guard<std::mutex> lock(log_mtx_);
    lines_.push_back(json_line);
    if (!log_path_.empty()) {
        // Opened and closed for each line, so the line has been handed to the system when this
        // returns and another process can read it. log_mtx_ keeps lines from different connections
        // whole.
        std::ofstream out(log_path_, std::ios::app);
        out << json_line << '\n';
    }
}

void StandinBase::hold_silent(int fd) const {
    // Hold the connection, answering nothing, until the client gives up or
    // the server stops.
    char buf[4096];
    while (!stopping()) {
        // What the client sends is read and dropped. -2 is just a quiet 100 ms, so the loop goes
        // on.
        const ssize_t n = recv_some(fd, buf, sizeof buf, 100);
        if (n == 0 || n == -1) {
            return;
        }
    }
}

// Returns false when the server is stopping, which tells the caller to drop the connection.
// Sleeping in steps of 10 ms keeps stop() from waiting for a long delay. Zero or less returns at
// once.
bool StandinBase::wait_ms(int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stopping_;
}

bool StandinBase::wait_for_file(const std::string& path) const {
    // Generous: the test that holds the reply may be slowed by a loaded
    // machine, and a client gives up long before this anyway.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until && !stopping_) {
        // The file is removed when seen, so one file releases one reply, and the test must create
        // it again for the next. After a timeout or a stop the result is false and the held reply
        // is not sent.
        if (::access(path.c_str(), F_OK) == 0) {
            ::unlink(path.c_str());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// ---- PortalStandin ----

PortalStandin::~PortalStandin() {
    // serve() uses the scripts, handlers and mutex of this class, so its threads must be joined
    // while these still exist.
    stop();
}

void PortalStandin::script(const std::string& path, std::vector<HttpReply> replies) {
    std::lock_guard<std::mutex> lock(mtx_);
    scripts_[path] = std::move(replies);
    // Resetting the count makes the new list start at its first reply, however many the old one
    // had served.
    used_[path] = 0;
}

void PortalStandin::handle(const std::string& path, HttpHandler handler) {
    std::lock_guard<std::mutex> lock(mtx_);
    handlers_[path] = std::move(handler);
}

// Script lines: PATH followed by fields
//   status=N reason=TEXT body=TEXT scramble=KEYVALS raw=TEXT bodysize=N
//   header=NAME:VALUE setcookie=VALUE chunked=1 nolength=1 delay_ms=N
//   close=before|headers|body silent=1 noread=1 drip_ms=N hold=FILE
//   stream=TEXT streambytes=N streamend=TEXT
// TEXT fields are percent-decoded; scramble= replies with the key-value text
// scrambled as the portal does. Several lines for one path are used in turn.
bool PortalStandin::load_script(const std::string& file, std::string& error) {
    std::vector<std::string> lines;
    if (!script_lines(file, lines, error)) {
        return false;
    }
    // The whole file is parsed into this map first, so an unknown field leaves the scripts in use
    // untouched. Paths that the file does not name keep their scripts even on success.
    std::map<std::string, std::vector<HttpReply>> loaded;
    for (const auto& line : lines) {
        auto fields = fields_of(line);
        const std::string path = fields.front().first;
        HttpReply r;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const auto& [k, raw_v] = fields[i];
            // Decoding comes after the split at blanks, so a blank inside a value must be written
            // as %20, as in reason=Not%20Found.
            const std::string v = percent_decode(raw_v);
            if (k == "status") {
                r.status = std::atoi(v.c_str());
            } else if (k == "reason") {
                r.reason = v;
            } else if (k == "body") {
                r.body = v;
            } else if (k == "scramble") {
                // Here body, scramble and bodysize all write the same member, so the last one on
                // the line wins.
                r.body = scramble_keyvals(v);
            } else if (k == "raw") {
                r.raw = v;
            } else if (k == "bodysize") {
                r.body.assign(static_cast<std::size_t>(std::atoll(v.c_str())), 'x');
            } else if (k == "header") {
                const auto colon = v.find(':');
                r.headers.emplace_back(v.substr(0, colon),
                                       colon == std::string::npos ? "" : trim(v.substr(colon + 1)));
            } else if (k == "setcookie") {
                r.headers.emplace_back("Set-Cookie", v);
            } else if (k == "chunked") {
                r.chunked = v == "1";
            } else if (k == "nolength") {
                r.no_length = v == "1";
            } else if (k == "delay_ms") {
                r.delay_ms = std::atoi(v.c_str());
            } else if (k == "handler") {
                // handler=1 hands this turn to the handler for the path; of this line, reply_for()
                // then uses only delay_ms and hold.
                r.to_handler = v == "1";
            } else if (k == "close") {
                r.early = v == "before"    ? HttpReply::Close::before_reply
                          : v == "headers" ? HttpReply::Close::mid_headers
                          : v == "body"    ? HttpReply::Close::mid_body
                                           : HttpReply::Close::none;
            } else if (k == "silent") {
                r.silent = v == "1";
            } else if (k == "noread") {
                r.noread = v == "1";
            } else if (k == "drip_ms") {
                r.drip_ms = std::atoi(v.c_str());
            } else if (k == "hold") {
                r.hold = v;
            } else if (k == "stream") {
                r.stream = v;
            } else if (k == "streambytes") {
                r.stream_bytes = std::strtoull(v.c_str(), nullptr, 10);
            } else if (k == "streamend") {
                r.stream_end = v;
            } else {
                error = "unknown field " + k;
                return false;
            }
        }
        loaded[path].push_back(std::move(r));
    }
    for (auto& [path, replies] : loaded) {
        script(path, std::move(replies));
    }
    return true;
}

// Looks in order at the script for the path, the script for "*", the handler set on this object,
// the registered handler, and ends with a 404. A script list that is empty counts as none.
HttpReply PortalStandin::reply_for(const HttpRequest& req) {
    HttpHandler handler;
    int handler_delay_ms = 0;
    std::string handler_hold;
    {
        std::lock_guard<std::mutex> lock(mtx_);
        for (const std::string& key : {req.path, std::string("*")}) {
            auto it = scripts_.find(key);
            if (it != scripts_.end() && !it->second.empty()) {
                std::size_t& n = used_[key];
                // Past the end the last reply is repeated: with two replies, the third request has
                // n = 2, and min(2, 1) picks index 1 again. The count belongs to the key, so all
                // paths served by "*" share one.
                const HttpReply r = it->second[std::min(n, it->second.size() - 1)];
                ++n;
                if (!r.to_handler) {
                    return r;
                }
                handler_delay_ms = r.delay_ms;
                handler_hold = r.hold;
                break;
            }
        }
        auto h = handlers_.find(req.path);
        if (h != handlers_.end()) {
            handler = h->second;
        }
    }
    if (!handler) {
        auto& reg = registered_portal_handlers();
        auto it = reg.find(req.path);
        if (it != reg.end()) {
            handler = it->second;
        }
    }
    if (handler) {
        // Called without mtx_, so a handler may itself call script() or handle(), and a slow one
        // does not hold up other connections.
        HttpReply r = handler(req);
        // The longer of the two delays applies, not their sum: 200 from the handler and 500 from
        // the script give 500. The script's hold file is used only if the handler named none.
        r.delay_ms = std::max(r.delay_ms, handler_delay_ms);
        if (r.hold.empty()) {
            r.hold = handler_hold;
        }
        return r;
    }
    HttpReply none;
    none.status = 404;
    none.reason = "Not Found";
    return none;
}

// Handles one request and then returns; the thread in accept_loop() closes the descriptor, so a
// plain return is how the connection ends. The order is: head, choice of a noread reply, body,
// choice of the reply, log, waits, sending.
void PortalStandin::serve(int fd, const std::string& peer, const std::string& local) {
    constexpr std::size_t kMaxHead = 64 * 1024;
    constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
    std::string data;
    char buf[16 * 1024];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        const ssize_t n = recv_some(fd, buf, sizeof buf, 100);
        if (n == -2) {
            if (stopping()) {
                return;
            }
            continue;
        }
        if (n <= 0) {
            // A client that left in the middle of the head is still logged with the bytes it sent;
            // one that connected and sent nothing leaves no line.
            if (!data.empty()) {
                write_log("{\"t\":" + std::to_string(now_ms()) + ",\"peer\":" + json_bytes(peer) +
                          ",\"local\":" + json_bytes(local) +
                          ",\"incomplete\":" + json_bytes(data) + "}");
            }
            return;
        }
        data.append(buf, static_cast<std::size_t>(n));
        // The search covers everything received, so an end mark split over two reads is found.
        // data may already hold the beginning of the body.
        head_end = data.find("\r\n\r\n");
        if (head_end == std::string::npos && data.size() > kMaxHead) {
            return;
        }
    }
    HttpRequest req;
    req.peer = peer;
    req.local = local;
    const std::string head = data.substr(0, head_end);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    {
        // The target lies between the first and the last blank, so blanks inside it survive for
        // the log. With fewer than two blanks target and version get no value here.
        const auto s1 = line.find(' ');
        const auto s2 = line.rfind(' ');
        req.method = line.substr(0, s1);
        if (s1 != std::string::npos && s2 > s1) {
            req.target = line.substr(s1 + 1, s2 - s1 - 1);
            req.version = line.substr(s2 + 1);
        }
        // Scripts and handlers are looked up without the query: /a.aspx?x=1 is found under
        // /a.aspx. Without '?' the whole target is taken.
        req.path = req.target.substr(0, req.target.find('?'));
    }
    std::size_t content_length = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto colon = line.find(':');
        const std::string name = line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : trim(line.substr(colon + 1));
        req.headers.emplace_back(name, value);
        if (lower(name) == "content-length") {
            // Text that is no number gives 0. The cap limits how much body is waited for and
            // stored.
            content_length =
                std::min<std::size_t>(std::strtoull(value.c_str(), nullptr, 10), kMaxBody);
        }
    }
    const std::size_t body_start = head_end + 4;
    // Only a scripted "noread" reply is chosen before the body is read;
    // every other reply, a handler's above all, sees the whole request.
    bool noread_next = false;
    {
        std::lock_guard<std::mutex> lock(mtx_);
        // Only peeks at the next reply. The order of keys and the index must match those in
        // reply_for(), which alone moves the count on.
        for (const std::string& key : {req.path, std::string("*")}) {
            auto it = scripts_.find(key);
            if (it != scripts_.end() && !it->second.empty()) {
                noread_next = it->second[std::min(used_[key], it->second.size() - 1)].noread;
                break;
            }
        }
    }
    // The call to reply_for() is made just to use up this turn, so the next request gets the
    // following reply.
    if (noread_next) {
        (void)reply_for(req);
        // Leave the body unread so the client's sending stalls; wait for the
        // client to give up.
        req.raw = data;
        write_log("{\"t\":" + std::to_string(now_ms()) + ",\"peer\":" + json_bytes(peer) +
                  ",\"local\":" + json_bytes(local) + ",\"method\":" + json_bytes(req.method) +
                  ",\"target\":" + json_bytes(req.target) + ",\"noread\":1}");
        while (!stopping()) {
            // Waits for the client to close without asking for POLLIN, because unread body bytes
            // would otherwise end the poll at once. Nothing is read here, so the receive window
            // stays full.
            pollfd p{fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 100) > 0) {
                return;
            }
        }
        return;
    }
    while (data.size() < body_start + content_length) {
        const ssize_t n = recv_some(fd, buf, sizeof buf, 100);
        if (n == -2) {
            if (stopping()) {
                return;
            }
            continue;
        }
        // A client that closes early still gets a reply, chosen and logged with the shorter body.
        if (n <= 0) {
            break;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    // body ends at the announced length, while raw keeps every byte received, including any beyond
    // it.
    req.body = data.substr(std::min(body_start, data.size()), content_length);
    req.raw = data;
    const HttpReply r = reply_for(req);

    std::string headers_json = "[";
    for (std::size_t i = 0; i < req.headers.size(); ++i) {
        headers_json += (i ? "," : "") + std::string("[") + json_bytes(req.headers[i].first) + "," +
                        json_bytes(req.headers[i].second) + "]";
    }
    headers_json += "]";
    // Logged before the delay and the hold, so a test can see that the request has arrived while
    // its reply is still held back.
    write_log("{\"t\":" + std::to_string(now_ms()) + ",\"peer\":" + json_bytes(peer) +
              ",\"local\":" + json_bytes(local) + ",\"method\":" + json_bytes(req.method) +
              ",\"target\":" + json_bytes(req.target) + ",\"version\":" + json_bytes(req.version) +
              ",\"headers\":" + headers_json + ",\"body\":" + json_bytes(req.body) +
              ",\"raw\":" + json_bytes(req.raw) + "}");

    // The delay runs first, then the hold, and only then are silent and the early close looked at,
    // so these can be timed too.
    if (r.delay_ms > 0 && !wait_ms(r.delay_ms)) {
        return;
    }
    if (!r.hold.empty() && !wait_for_file(r.hold)) {
        return;
    }
    if (r.silent) {
        hold_silent(fd);
        return;
    }
    if (r.early == HttpReply::Close::before_reply) {
        return;
    }
    std::string out;
    if (!r.raw.empty()) {
        // Raw text replaces the whole response; status, headers and the cuts in the headers or
        // body do not apply to it. Dripping and streaming still do.
        out = r.raw;
    } else {
        std::string reason = r.reason;
        if (reason.empty()) {
            reason = r.status == 200   ? "OK"
                     : r.status == 404 ? "Not Found"
                     : r.status == 500 ? "Internal Server Error"
                                       : "Status";
        }
        out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
        for (const auto& [k, v] : r.headers) {
            out += k + ": " + v + "\r\n";
        }
        // With no_length neither header is written, and the client can find the end of the body
        // only by the close of the connection.
        if (r.chunked) {
            out += "Transfer-Encoding: chunked\r\n";
        } else if (!r.no_length) {
            out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        if (r.early == HttpReply::Close::mid_headers) {
            // Half of the head's bytes are kept, so the empty line that ends the head is missing.
            // No body follows.
            out.resize(out.size() / 2);
        } else if (r.chunked) {
            // Two chunks make the client join pieces: 5 bytes go out as 2 and 3. An empty piece
            // must be skipped, since a chunk of size 0 would end the body; a body of one byte is
            // therefore a single chunk.
            const std::size_t half = r.body.size() / 2;
            char size_line[32];
            for (const auto& piece : {r.body.substr(0, half), r.body.substr(half)}) {
                if (!piece.empty()) {
                    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
                    out += size_line + piece + "\r\n";
                }
            }
            out += "0\r\n\r\n";
        } else if (r.early == HttpReply::Close::mid_body) {
            // A Content-Length in the head still gives the full size, so for a body of 10 bytes
            // the client receives 5 and then the end of the connection.
            out += r.body.substr(0, r.body.size() / 2);
        } else {
            out += r.body;
        }
    }
    if (r.drip_ms > 0) {
        send_dripping(fd, out, r.drip_ms, [this](int ms) { return wait_ms(ms); });
    } else {
        send_all(fd, out);
    }
    // The stream follows the head and body just sent and leaves the sending side open, so the
    // shutdown below must not run for it.
    if (!r.stream.empty()) {
        send_stream(fd, r);
        return;
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    while (!stopping()) {
        // Late input is read and dropped, because closing a socket with unread data resets the
        // connection and can cost the client the end of the reply. The loop ends at a close, an
        // error or 100 ms without data.
        const ssize_t n = recv_some(fd, buf, sizeof buf, 100);
        if (n == 0 || n == -1) {
            break;
        }
        if (n == -2) {
            break;
        }
    }
}

// Sends the repeated text up to stream_bytes, or without limit when that is 0, then the end text,
// and then keeps the connection open. r.stream must not be empty, or the loop that builds the
// block would not end; serve() checks this.
void PortalStandin::send_stream(int fd, const HttpReply& r) {
    // Whole repeats in blocks of about 64 KiB, so that a client reading byte
    // by byte and one reading in large pieces see the same bytes.
    std::string block;
    while (block.size() < 65536) {
        // For "abc" this ends with 21846 repeats, 65538 bytes. Because a block ends on a whole
        // repeat, the next one carries on without a break in the pattern.
        block += r.stream;
    }
    uint64_t sent = 0;
    while (!stopping() && (r.stream_bytes == 0 || sent < r.stream_bytes)) {
        std::size_t n = block.size();
        if (r.stream_bytes != 0) {
            // The last piece is cut to the exact total, even inside a repeat: for 100000 bytes,
            // 65538 are followed by 34462.
            n = static_cast<std::size_t>(std::min<uint64_t>(n, r.stream_bytes - sent));
        }
        if (!(n == block.size() ? send_all(fd, block) : send_all(fd, block.substr(0, n)))) {
            return;
        }
        sent += n;
        // Counted after a piece has been handed over whole, so a piece that failed halfway is not
        // in the total.
        streamed_ += n;
    }
    if (!r.stream_end.empty() && !send_all(fd, r.stream_end)) {
        return;
    }
    hold_silent(fd);
}

// ---- WhoisStandin ----

WhoisStandin::~WhoisStandin() {
    // As in PortalStandin, the threads must end while replies_ and mtx_ still exist.
    stop();
}

void WhoisStandin::script(std::vector<WhoisReply> replies) {
    std::lock_guard<std::mutex> lock(mtx_);
    replies_ = std::move(replies);
    used_ = 0;
}

// Script lines: answer=TEXT (percent-decoded) answersize=N delay_ms=N
// close=midway|reset silent=1 drip_ms=N; one line per query, the last one repeated.
bool WhoisStandin::load_script(const std::string& file, std::string& error) {
    std::vector<std::string> lines;
    if (!script_lines(file, lines, error)) {
        return false;
    }
    std::vector<WhoisReply> loaded;
    for (const auto& line : lines) {
        WhoisReply r;
        for (const auto& [k, raw_v] : fields_of(line)) {
            const std::string v = percent_decode(raw_v);
            if (k == "answer") {
                r.answer = v;
            } else if (k == "answersize") {
                // answer and answersize fill the same member, so the later one on the line wins.
                r.answer.assign(static_cast<std::size_t>(std::atoll(v.c_str())), 'w');
            } else if (k == "delay_ms") {
                r.delay_ms = std::atoi(v.c_str());
            } else if (k == "close") {
                r.close_midway = v == "midway";
                r.reset = v == "reset";
            } else if (k == "silent") {
                r.silent = v == "1";
            } else if (k == "drip_ms") {
                r.drip_ms = std::atoi(v.c_str());
            } else {
                error = "unknown field " + k;
                return false;
            }
        }
        loaded.push_back(std::move(r));
    }
    // Reached only when every line was understood. Unlike the portal's scripts, the new list
    // replaces all replies, so a file without usable lines leaves the list empty.
    script(std::move(loaded));
    return true;
}

void WhoisStandin::serve(int fd, const std::string& peer, const std::string& local) {
    std::string query;
    char buf[4096];
    // The query ends at the first CRLF or once 4096 bytes are there. A client that closes earlier
    // is not dropped: what came, even nothing, is logged and answered.
    while (query.find("\r\n") == std::string::npos && query.size() < 4096) {
        const ssize_t n = recv_some(fd, buf, sizeof buf, 100);
        if (n == -2) {
            if (stopping()) {
                return;
            }
            continue;
        }
        if (n <= 0) {
            break;
        }
        query.append(buf, static_cast<std::size_t>(n));
    }
    write_log("{\"t\":" + std::to_string(now_ms()) + ",\"peer\":" + json_bytes(peer) +
              ",\"local\":" + json_bytes(local) + ",\"query\":" + json_bytes(query) + "}");
    WhoisReply r;
    {
        std::lock_guard<std::mutex> lock(mtx_);
        if (!replies_.empty()) {
            // The last reply is repeated when the list runs out. With no replies at all, r keeps
            // its default values.
            r = replies_[std::min(used_, replies_.size() - 1)];
            ++used_;
        }
    }
    if (r.delay_ms > 0 && !wait_ms(r.delay_ms)) {
        return;
    }
    if (r.silent) {
        hold_silent(fd);
        return;
    }
    if (r.close_midway || r.reset) {
        // Half of the answer, rounded down, goes out for both kinds of ending: 5 bytes of 11.
        send_all(fd, r.answer.substr(0, r.answer.size() / 2));
        if (r.reset) {
            // Give the client time to read the first half, then reset.
            wait_ms(100);
            // Linger switched on with a time of 0 makes the later close() in accept_loop() send a
            // reset instead of an orderly end.
            linger lg{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        return;
    }
    // The return after sending leads to the close, which is what marks the end of a whois answer.
    if (r.drip_ms > 0) {
        send_dripping(fd, r.answer, r.drip_ms, [this](int ms) { return wait_ms(ms); });
    } else {
        send_all(fd, r.answer);
    }
}

} // namespace rig

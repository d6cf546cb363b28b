// Stand-in portal (HTTP/1.1) and stand-in WHOIS server for tests. Plain
// blocking sockets, one thread per listener and per connection; every
// request is logged as one JSON line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rig {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;
    std::string path; // target up to "?"
    std::string version;
    HeaderList headers;
    std::string body;
    std::string raw; // every byte received for this request, head and body
    std::string peer;
    std::string local;
};

// What the portal answers. Unless raw is given, the reply is built as
// status line, Content-Length (or chunked, or neither), the extra headers in
// order, then the body.
struct HttpReply {
    enum class Close { none, before_reply, mid_headers, mid_body };
    int status = 200;
    std::string reason; // "" for the usual text of the status
    HeaderList headers;
    std::string body;
    bool chunked = false;
    bool no_length = false; // body delimited by closing the connection
    int delay_ms = 0;       // wait before answering
    // Script only: the endpoint's own handler answers, after delay_ms.
    bool to_handler = false;
    Close early = Close::none;
    bool silent = false; // never answer; hold the connection until the peer goes
    bool noread = false; // read only the request head, then neither read nor answer
    int drip_ms = 0;     // send the reply one byte at a time, this far apart
    std::string raw;     // sent verbatim instead of a built reply
    // Script only: after delay_ms, answer only once this file exists (it is
    // removed then, so the next request waits for a new one); a test holds
    // a screen up this way until it has looked at it.
    std::string hold;
    // A peer that never ends a line: after the reply (raw or built), `stream`
    // over and over until stream_bytes have gone (0: no end), then
    // stream_end; the connection is then held open, never closed first.
    std::string stream;
    uint64_t stream_bytes = 0;
    std::string stream_end;
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// Handlers that rig sources register for a path (the portal's endpoints);
// scripted replies of a test take precedence over them.
std::map<std::string, HttpHandler>& registered_portal_handlers();
struct RegisterPortalHandler {
    RegisterPortalHandler(const std::string& path, HttpHandler handler);
};

// One scripted step: how to answer one request.
struct WhoisReply {
    std::string answer;
    int delay_ms = 0;
    bool close_midway = false; // half the answer, then a normal close
    bool reset = false;        // half the answer, then a reset
    bool silent = false;       // read the query, never answer
    int drip_ms = 0;           // one byte at a time, this far apart
};

class Listener;

// Common base: listening sockets, connection threads and the JSON log.
class StandinBase {
public:
    explicit StandinBase(std::string log_path);
    virtual ~StandinBase();
    StandinBase(const StandinBase&) = delete;
    StandinBase& operator=(const StandinBase&) = delete;

    // Binds addr ("127.0.0.1", "::1", ...) and port (0 for any); returns the
    // bound port. Call before start().
    uint16_t listen(const std::string& addr, uint16_t port);
    void start();
    void stop();

    // Log lines written so far.
    std::vector<std::string> log_lines() const;
    const std::string& log_path() const { return log_path_; }

protected:
    virtual void serve(int fd, const std::string& peer, const std::string& local) = 0;
    void write_log(const std::string& json_line);
    // Sleeps in short steps; false when the server is stopping.
    bool wait_ms(int ms) const;
    // Waits (bounded, in short steps) until `path` exists, then removes it;
    // false when the server is stopping or the bound ran out.
    bool wait_for_file(const std::string& path) const;
    bool stopping() const { return stopping_.load(); }
    void hold_silent(int fd) const;

private:
    void accept_loop(int listen_fd);

    std::string log_path_;
    mutable std::mutex log_mtx_;
    std::vector<std::string> lines_;
    std::vector<int> listen_fds_;
    std::vector<std::thread> accept_threads_;
    std::mutex conn_mtx_;
    std::vector<std::thread> conn_threads_;
    std::vector<int> conn_fds_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
};

class PortalStandin : public StandinBase {
public:
    using StandinBase::StandinBase;
    ~PortalStandin() override;

    // Scripted replies for a path ("*" for any): used in order, the last one
    // for every later request.
    void script(const std::string& path, std::vector<HttpReply> replies);
    void handle(const std::string& path, HttpHandler handler);

    // Reads script lines: PATH then key=value fields (see standin.cpp).
    bool load_script(const std::string& file, std::string& error);

    // Bytes of `stream` sent so far, over all connections: how much a client
    // took before it gave up.
    uint64_t streamed() const { return streamed_.load(); }

private:
    void serve(int fd, const std::string& peer, const std::string& local) override;
    HttpReply reply_for(const HttpRequest& req);
    void send_stream(int fd, const HttpReply& r);

    std::atomic<uint64_t> streamed_{0};

    std::mutex mtx_;
    std::map<std::string, std::vector<HttpReply>> scripts_;
    std::map<std::string, std::size_t> used_;
    std::map<std::string, HttpHandler> handlers_;
};

class WhoisStandin : public StandinBase {
public:
    using StandinBase::StandinBase;
    ~WhoisStandin() override;

    // Scripted answers in order, the last one for every later query.
    void script(std::vector<WhoisReply> replies);
    bool load_script(const std::string& file, std::string& error);

private:
    void serve(int fd, const std::string& peer, const std::string& local) override;

    std::mutex mtx_;
    std::vector<WhoisReply> replies_;
    std::size_t used_ = 0;
};

// JSON string of bytes: printable ASCII as is, everything else escaped
// (bytes from 0x80 as \u00XX, so each byte reads back as one byte).
std::string json_bytes(const std::string& bytes);
// "%XX" escapes to bytes (script fields).
std::string percent_decode(const std::string& text);

} // namespace rig

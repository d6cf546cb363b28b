// FTP test session: control connection, reply dispatch, passive data
// connection and byte counting.
#include "measure/ftp_session.h"
#include "wexa_text.h"
#include "measure/ftp_pass.h"

#include "gCommon.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>

namespace WEXA {

// Used by session threads that may still run while the process ends; never
// destroyed, so no static destructor pulls it from under one.
boost::shared_mutex& iomutex = *new boost::shared_mutex;

namespace {

using clock_type = boost::asio::steady_timer::clock_type;

// One number of a passive-mode reply as atoi reads it, bounded far above any
// port so that the port arithmetic cannot overflow.
long long ReadDecimal(const std::string& s) {
    return std::clamp<int64_t>(atoi_like(std::string_view(s)), -1'000'000'000'000LL,
                               1'000'000'000'000LL);
}

bool IsPortText(const std::string& s) {
    if (s.empty() || s.size() > 5 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    long v = std::stol(s);
    return v >= 1 && v <= 65535;
}

} // namespace

bool FtpHasLineBreak(const wxString& s) {
    for (auto c : s) {
        const wxUint32 v = c.GetValue();
        if (v < 0x20 || v == 0x7f) {
            return true;
        }
    }
    return false;
}

uint64_t FtpEffectiveChunk(int64_t requested) {
    if (requested <= 0) {
        return kFtpDefaultChunk;
    }
    return std::min<uint64_t>(static_cast<uint64_t>(requested), kFtpMaxChunk);
}

asynctcpclient::asynctcpclient(boost::asio::io_context& io, uint64_t timeoutSec, uint64_t chunkSize)
    : cmdSocket(io), dataSocket(io), resolver(io), cmdDeadline(io), dataDeadline(io),
      ulTimeoutSec(timeoutSec), ulChunkSize(chunkSize), dataStrand(boost::asio::make_strand(io)),
      ioc(io), quitGrace(io) {
    static std::atomic<uint64_t> counter{0};
    lSessionId = counter.fetch_add(1);
    std::cout << ">> Session" << lSessionId << " constructing" << std::endl;
}

void asynctcpclient::trace(const std::string& rest) const {
    wxString line = "(thread" + std::to_string(lSessionId) + szFromBytes(rest);
    if (traceSink) {
        traceSink(line);
    } else {
        gCommon::vSavelog(line);
    }
}

// Forward only: stop() may run twice, and what it publishes stays published.
void asynctcpclient::advance(Phase to) {
    if (phase.load(std::memory_order_relaxed) < to) {
        phase.store(to);
    }
}

void asynctcpclient::set_expiry(boost::asio::steady_timer& t, uint64_t seconds) {
    auto now = clock_type::now();
    auto room =
        std::chrono::duration_cast<std::chrono::seconds>(clock_type::time_point::max() - now)
            .count();
    if (seconds >= static_cast<uint64_t>(room)) {
        t.expires_at(clock_type::time_point::max());
    } else {
        t.expires_at(now + std::chrono::seconds(seconds));
    }
}

void asynctcpclient::connect_session(const std::string& host, const std::string& port,
                                     const std::string& ipMode, const std::string& user,
                                     const std::string& password, const std::string& direction) {
    szHost = host;
    szPort = port;
    szIpMode = ipMode;
    szUser = user;
    szPassword = password;
    szDirection = direction;
    // Line breaks would split a command; the other control bytes (ESC, TAB,
    // DEL, ...) have no place in a login or file name either.
    auto bad = [](const std::string& s) {
        return std::any_of(s.begin(), s.end(),
                           [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    };
    if (bad(szUser) || bad(szPassword) || bad(szFileName)) {
        trace(") login or file name holds a control character, session not started");
        advance(Phase::over);
        return;
    }
    resolver.async_resolve(szHost, szPort, tcp::resolver::address_configured,
                           [this](const boost::system::error_code& ec, const results_type& r) {
                               handle_resolve_cmd(ec, r);
                           });
}

void asynctcpclient::handle_resolve_cmd(const boost::system::error_code& ec,
                                        const results_type& results) {
    if (bStopped()) {
        return;
    }
    if (ec) {
        trace(") asynctcpclient handle_resolve_cmd Error: " + ec.message());
        return;
    }
    endpoints = results;
    start_connect_cmd(endpoints.begin());
    cmdDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_cmd(); });
}

void asynctcpclient::start_connect_cmd(endpoint_iterator it) {
    for (;;) {
        if (bStopped()) {
            return;
        }
        if (it == endpoints.end()) {
            trace(") There are no more endpoints to try. Shut down the client.");
            cmdDeadline.expires_at(clock_type::time_point::min());
            cmdDeadline.async_wait(
                [this](const boost::system::error_code&) { stop_notconnect_cmd(); });
            return;
        }
        auto ep = it->endpoint();
        trace(") Trying " + ep.address().to_string());
        if (szIpMode == "v4" && !ep.address().is_v4()) {
            trace(") mode is v4 but address is v6...");
            ++it;
            continue;
        }
        if (szIpMode == "v6" && ep.address().is_v4()) {
            trace(") mode is v6 but address is v4...");
            ++it;
            continue;
        }
        trace(") Set a deadline for the connect operation.");
        set_expiry(cmdDeadline, ulTimeoutSec);
        trace(") Start the asynchronous connect operation.");
        cmdSocket.async_connect(
            ep, [this, it](const boost::system::error_code& ec) { handle_connect(ec, it); });
        return;
    }
}

void asynctcpclient::check_deadline_cmd() {
    if (bStopped()) {
        return;
    }
    if (cmdDeadline.expiry() <= clock_type::now()) {
        // A long transfer keeps the control line quiet: bytes moving on the
        // data connection count as life. Cut 60 s after the last reply, a
        // pass longer than a minute would lose its sessions mid-measurement.
        const uint64_t moved = ullBytesSent + ullBytesRecv;
        if (szPeerAddress.size() > 0 && moved != ullBytesAtRenewal) {
            ullBytesAtRenewal = moved;
            set_expiry(cmdDeadline, ulLineTimeoutSec);
        } else {
            boost::system::error_code ignored;
            cmdSocket.close(ignored);
            cmdDeadline.expires_at(clock_type::time_point::max());
        }
    }
    cmdDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_cmd(); });
}

void asynctcpclient::handle_connect(const boost::system::error_code& ec, endpoint_iterator it) {
    if (bStopped()) {
        return;
    }
    if (!cmdSocket.is_open()) {
        trace(") Connect timed out");
        start_connect_cmd(++it);
        return;
    }
    if (ec) {
        trace(") Connect error: " + ec.message());
        boost::system::error_code ignored;
        cmdSocket.close(ignored);
        start_connect_cmd(++it);
        return;
    }
    if (pConnected != nullptr) {
        *pConnected = true;
    }
    szPeerAddress = it->endpoint().address().to_string();
    trace(") Connected to " + szPeerAddress);
    szState = "async_connect";
    set_expiry(cmdDeadline, ulLineTimeoutSec);
    start_read_line();
}

void asynctcpclient::stop_notconnect_cmd() {
    trace(") StopNotConnect... ");
    advance(Phase::stopping);
    cmdDeadline.cancel();
    quitGrace.cancel();
    advance(Phase::over);
}

void asynctcpclient::start_read_line() {
    // Bounded: a server that never sends a line feed cannot grow the buffer.
    boost::asio::async_read_until(
        cmdSocket, boost::asio::dynamic_buffer(szInputBuffer, kMaxLine), '\n',
        [this](const boost::system::error_code& ec, std::size_t n) { handle_read(ec, n); });
}

void asynctcpclient::handle_read(const boost::system::error_code& ec, std::size_t n) {
    if (bStopped()) {
        return;
    }
    if (ec == boost::asio::error::not_found) {
        trace(") Reply line too long, closing the session");
        stop();
        return;
    }
    if (ec) {
        if (bEnding()) {
            // After its own QUIT the server's close is the goodbye; anything
            // else on the line is still worth a trace, but not a second QUIT.
            if (ec != boost::asio::error::eof) {
                trace(") Error on receive: " + ec.message());
            }
            stop();
            return;
        }
        trace(") Error on receive: " + ec.message());
        send_quit();
        return;
    }
    std::string line = szInputBuffer.substr(0, n - 1);
    szInputBuffer.erase(0, n);
    ReplyLines::Line l = replies.read(std::move(line));
    std::function<void()> action;
    if (l.eKind == ReplyLines::Kind::reply) {
        // Decided before the line is traced, so that the trace keeps the
        // order of reply and reaction.
        action = reply_action(l.iCode, l.szText);
    }
    replies.take(l, static_cast<bool>(action));
    for (const std::string& t : l.vecTraces) {
        trace(t);
    }
    if (l.bOver) {
        stop();
        return;
    }
    if (action) {
        carry_out(action);
    }
    if (bStopped()) {
        return;
    }
    // Blank and junk lines are silence (see ReplyLines::take).
    if (l.bRenews) {
        set_expiry(cmdDeadline, ulLineTimeoutSec);
    }
    start_read_line();
}

void asynctcpclient::trace_untraced() {
    if (std::string count = replies.untraced(); !count.empty()) {
        trace(count);
    }
}

void asynctcpclient::carry_out(const std::function<void()>& action) {
    boost::unique_lock<boost::shared_mutex> lock(iomutex);
    action();
}

void asynctcpclient::handle_reply(int code, const std::string& text) {
    if (auto action = reply_action(code, text)) {
        carry_out(action);
    }
}

std::function<void()> asynctcpclient::reply_action(int code, const std::string& text) {
    const std::string file = szFileName.empty() ? std::string("test_8192m.zip") : szFileName;
    switch (code) {
    case 220:
        if (!cmdSocket.is_open()) {
            return [this] {
                std::cout << "Thread " << lSessionId << " cmdsocket is not opened!!!" << std::endl;
                stop();
            };
        }
        if (szState == "async_connect") {
            return [this] {
                std::cout << "Thread " << lSessionId << " is Connected!!!" << std::endl;
                trace(") is Connected!!!");
                szState = "login";
                send("USER " + szUser + "\r\n");
            };
        }
        return {};
    case 221:
        // The goodbye to the session's own QUIT: nothing more will come.
        if (bEnding()) {
            return [this] { stop(); };
        }
        return {};
    case 331:
        return [this] { send("PASS " + szPassword + "\r\n"); };
    case 230:
        return [this] { send("FEAT\r\n"); };
    case 211:
        if (text.rfind("End", 0) != 0) {
            return [this] { send("TYPE I\r\n"); };
        }
        return {};
    case 200:
        if (szDirection == "download") {
            return [this, file] { send("SIZE " + file + "\r\n"); };
        }
        if (szDirection == "upload") {
            return [this] { send("CWD uploads\r\n"); };
        }
        return {};
    case 213:
    case 250:
        if (szIpMode == "v4") {
            return [this] { send("PASV\r\n"); };
        }
        if (szIpMode == "v6") {
            return [this] { send("EPSV\r\n"); };
        }
        return {};
    case 227:
    case 229:
        return [this, text, file] {
            if (szIpMode == "v4") {
                handle_pasv(text);
            } else if (szIpMode == "v6") {
                handle_epsv(text);
            }
            if (szDirection == "download") {
                send("RETR " + file + "\r\n");
            } else if (szDirection == "upload") {
                send("STOR test_8192m.zip\r\n");
            }
        };
    case 421:
    case 530:
        if (!cmdSocket.is_open()) {
            return {};
        }
        if (bEnding()) {
            // Its QUIT is already out; a second one would say nothing new.
            return [this] { stop(); };
        }
        return [this] {
            send("QUIT\r\n");
            boost::system::error_code ignored;
            cmdSocket.shutdown(tcp::socket::shutdown_both, ignored);
            cmdSocket.close(ignored);
        };
    case 426:
    case 451:
        return [this] {
            szState = "receivequit";
            cmdDeadline.expires_at(clock_type::time_point::min());
            cmdDeadline.async_wait([this](const boost::system::error_code&) { stop(); });
            dataDeadline.expires_at(clock_type::time_point::min());
            dataDeadline.async_wait([this](const boost::system::error_code&) { stop(); });
            advance(Phase::stopping);
        };
    default:
        // Among them 150, 226 and 550.
        return {};
    }
}

void asynctcpclient::send(std::string cmd) {
    // After its QUIT a session has nothing more to say, not even QUIT again.
    if (!bRunning()) {
        return;
    }
    writeQueue.push_back(std::move(cmd));
    if (writeQueue.size() == 1) {
        start_write();
    }
}

void asynctcpclient::start_write() {
    boost::asio::async_write(
        cmdSocket, boost::asio::buffer(writeQueue.front()),
        [this](const boost::system::error_code& ec, std::size_t) { handle_write(ec); });
}

void asynctcpclient::send_quit() {
    boost::asio::dispatch(ioc, [this] { send("QUIT\r\n"); });
}

void asynctcpclient::handle_write(const boost::system::error_code& ec) {
    if (!writeQueue.empty()) {
        writeQueue.pop_front();
    }
    if (bStopped()) {
        writeQueue.clear();
        return;
    }
    if (ec) {
        trace(") Error on heartbeat: " + ec.message());
        writeQueue.clear();
        stop();
        return;
    }
    if (!writeQueue.empty()) {
        start_write();
    }
}

void asynctcpclient::stop() {
    trace_untraced();
    trace(") Stop... ");
    advance(Phase::stopping);
    boost::system::error_code ignored;
    if (cmdSocket.is_open()) {
        cmdSocket.close(ignored);
    }
    close_data_socket();
    cmdDeadline.cancel();
    dataDeadline.cancel();
    quitGrace.cancel();
    resolver.cancel();
    advance(Phase::over);
}

void asynctcpclient::request_quit(std::chrono::milliseconds grace) {
    // The tick asks right after its last reading: from here on the
    // acknowledged count keeps that reading, as the sent counter keeps its own.
    upload.freeze();
    boost::asio::post(ioc, [this, grace] {
        if (bStopped()) {
            return;
        }
        send("QUIT\r\n");
        advance(Phase::ending);
        // The measurement is over: servers that do not read the control
        // connection while they transfer answer the QUIT once the data
        // connection is gone.
        close_data();
        quitGrace.expires_after(grace);
        quitGrace.async_wait([this](const boost::system::error_code& ec) {
            if (ec || bStopped()) {
                return;
            }
            trace(") no end after QUIT, stopping");
            stop();
        });
    });
}

void asynctcpclient::request_stop() {
    boost::asio::post(ioc, [this] {
        if (!bStopped()) {
            stop();
        }
    });
}

// Abortive: bytes still queued either way are of no use any more, and a
// graceful close would make the server wait for them first.
void asynctcpclient::close_data() {
    boost::system::error_code ignored;
    resolver.cancel();
    if (dataSocket.is_open()) {
        dataSocket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
        close_data_socket();
    }
}

void asynctcpclient::close_data_socket() {
    upload.release(ullBytesSent);
    boost::system::error_code ignored;
    if (dataSocket.is_open()) {
        dataSocket.close(ignored);
    }
}

uint64_t asynctcpclient::acked_bytes() const {
    return upload.acked(ullBytesSent);
}

// ---- data side ----

std::pair<std::string, std::string> asynctcpclient::parse_pasv(const std::string& text) {
    auto open = text.find('(');
    std::string rest = open == std::string::npos ? text : text.substr(open + 1);
    std::string piece[6];
    std::size_t pos = 0;
    for (int i = 0; i < 5; ++i) {
        auto comma = rest.find(',', pos);
        if (comma == std::string::npos) {
            piece[i] = rest.substr(std::min(pos, rest.size()));
            pos = rest.size();
            break;
        }
        piece[i] = rest.substr(pos, comma - pos);
        pos = comma + 1;
    }
    if (pos < rest.size()) {
        auto close = rest.find(')', pos);
        piece[5] = rest.substr(pos, close == std::string::npos ? std::string::npos : close - pos);
    }
    std::string host = piece[0] + "." + piece[1] + "." + piece[2] + "." + piece[3];
    long long port = ReadDecimal(piece[4]) * 256 + ReadDecimal(piece[5]);
    return {host, std::to_string(port)};
}

std::vector<std::string> asynctcpclient::split_string(const std::string& text,
                                                      const std::string& sep) {
    std::vector<std::string> out;
    if (text.empty() || sep.empty()) {
        if (!text.empty()) {
            out.push_back(text);
        }
        return out;
    }
    std::string s = text + sep;
    std::size_t start = 0;
    for (auto at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
        out.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
    return out;
}

void asynctcpclient::handle_pasv(const std::string& text) {
    if (bStopped() ||
        (text.find('(') == std::string::npos && text.find(')') == std::string::npos)) {
        return;
    }
    auto [host, port] = parse_pasv(text);
    if (!IsPortText(port)) {
        trace(") passive reply without a usable port: " + port);
        return;
    }
    // Only the control peer is connected to: a reply naming another host (a
    // name, a private address behind NAT, a third party) is not followed.
    boost::system::error_code ec;
    auto given = boost::asio::ip::make_address(host, ec);
    std::string useHost = szPeerAddress;
    if (!ec && !szPeerAddress.empty()) {
        boost::system::error_code pec;
        auto peer = boost::asio::ip::make_address(szPeerAddress, pec);
        if (!pec && peer == given) {
            useHost = host;
        }
    }
    if (useHost.empty()) {
        trace(") passive reply host " + host + " not used: no control peer");
        return;
    }
    if (useHost != host) {
        trace(") passive reply host " + host + " is not the control peer, using " + useHost);
    }
    resolver.async_resolve(useHost, port,
                           tcp::resolver::numeric_host | tcp::resolver::numeric_service,
                           [this](const boost::system::error_code& e, const results_type& r) {
                               handle_resolve_data(e, r);
                           });
}

void asynctcpclient::handle_epsv(const std::string& text) {
    if (bStopped() ||
        (text.find('(') == std::string::npos && text.find(')') == std::string::npos)) {
        return;
    }
    std::string host = szPeerAddress.empty() ? szHost : szPeerAddress;
    auto pieces = split_string(text, "|");
    std::string port = pieces.size() >= 4 ? pieces[3] : std::string();
    if (!IsPortText(port)) {
        trace(") passive reply without a usable port: " + port);
        return;
    }
    auto flags = tcp::resolver::numeric_service;
    if (!szPeerAddress.empty()) {
        flags |= tcp::resolver::numeric_host;
    }
    resolver.async_resolve(host, port, flags,
                           [this](const boost::system::error_code& e, const results_type& r) {
                               handle_resolve_data(e, r);
                           });
}

void asynctcpclient::handle_resolve_data(const boost::system::error_code& ec,
                                         const results_type& results) {
    if (!bRunning()) {
        return;
    }
    if (ec) {
        trace(") handle_resolve_data Error: " + ec.message());
        return;
    }
    endpoints = results;
    start_connect_data(endpoints.begin());
    dataDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_data(); });
}

void asynctcpclient::start_connect_data(endpoint_iterator it) {
    if (!bRunning()) {
        return;
    }
    if (it == endpoints.end()) {
        stop();
        return;
    }
    auto ep = it->endpoint();
    trace(") data:Trying " + ep.address().to_string());
    set_expiry(dataDeadline, ulTimeoutSec);
    if (szDirection == "download") {
        dataSocket.async_connect(
            ep, [this, it](const boost::system::error_code& ec) { handle_receive_data(ec, it); });
    } else if (szDirection == "upload") {
        dataSocket.async_connect(
            ep, [this, it](const boost::system::error_code& ec) { handle_trans_data(ec, it); });
    }
}

void asynctcpclient::check_deadline_data() {
    if (bStopped()) {
        return;
    }
    if (dataDeadline.expiry() <= clock_type::now()) {
        close_data_socket();
        dataDeadline.expires_at(clock_type::time_point::max());
    }
    dataDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_data(); });
}

// Common end of a data connect: on a time-out or an error the next address
// is tried and false comes back; the two directions differ in their error
// text and in how the transfer starts.
bool asynctcpclient::data_connect_done(const boost::system::error_code& ec, endpoint_iterator it,
                                       const char* errorText) {
    if (!bRunning()) {
        return false;
    }
    // Lifting the deadline wakes the pending watcher, which waits again.
    dataDeadline.expires_at(clock_type::time_point::max());
    if (!dataSocket.is_open()) {
        trace(") data Connect timed out");
        start_connect_data(++it);
        return false;
    }
    if (ec) {
        trace(errorText + ec.message());
        close_data_socket();
        start_connect_data(++it);
        return false;
    }
    trace(") data:Trying " + it->endpoint().address().to_string());
    return true;
}

void asynctcpclient::handle_receive_data(const boost::system::error_code& ec,
                                         endpoint_iterator it) {
    if (!data_connect_done(ec, it, ") Connect error: ")) {
        return;
    }
    szState = "startdltest";
    start_data_read();
}

void asynctcpclient::handle_trans_data(const boost::system::error_code& ec, endpoint_iterator it) {
    if (!data_connect_done(ec, it, ") Connect error= ")) {
        return;
    }
    szState = "startultest";
    upload.lend(dataSocket.native_handle());
    szPayload.resize(
        FtpEffectiveChunk(static_cast<int64_t>(std::min<uint64_t>(ulChunkSize, INT64_MAX))), '*');
    if (const int err = upload.start(dataSocket.native_handle(),
                                     ullBytesSent.load(std::memory_order_relaxed))) {
        trace_unbound(err);
    }
    start_data_write();
}

void asynctcpclient::trace_unbound(int err) {
    trace(") unsent bound not set: " + std::string(std::strerror(err)));
}

// The data completions run directly on the session's loop: that loop has a
// single thread, which already serialises every handler of the session, and
// handing each completion to dataStrand cost a scheduler round trip per
// transfer (about half the loopback throughput).
void asynctcpclient::start_data_read() {
    // A zero or huge chunk size is bounded here: no empty-read busy loop and
    // no unbounded read area.
    std::size_t chunk =
        FtpEffectiveChunk(static_cast<int64_t>(std::min<uint64_t>(ulChunkSize, INT64_MAX)));
    if (recvBuffer.size() != chunk) {
        recvBuffer.resize(chunk);
    }
    dataSocket.async_read_some(
        boost::asio::buffer(recvBuffer.data(), chunk),
        [this](const boost::system::error_code& ec, std::size_t n) { data_read(ec, n); });
}

void asynctcpclient::start_data_write() {
    dataSocket.async_write_some(
        boost::asio::buffer(szPayload),
        [this](const boost::system::error_code& ec, std::size_t n) { data_write(ec, n); });
}

bool asynctcpclient::data_transfer_ok(const boost::system::error_code& ec) {
    // Once ending, the data side was closed on purpose: no error, no QUIT,
    // and the counters keep what they held at the end of the pass.
    if (!bRunning()) {
        return false;
    }
    if (ec) {
        trace(") error= " + ec.message());
        send_quit();
        return false;
    }
    return true;
}

// Counting takes no lock: the tick reads the atomics at any moment, and the
// next transfer starts at once.
template <class StartNext>
void asynctcpclient::count_and_continue(std::atomic<uint64_t>& counter, std::size_t n,
                                        StartNext startNext) {
    // One writer per counter: a plain store, no locked read-modify-write.
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_release);
    startNext();
}

void asynctcpclient::data_read(const boost::system::error_code& ec, std::size_t n) {
    if (data_transfer_ok(ec)) {
        count_and_continue(ullBytesRecv, n, [this] { start_data_read(); });
    }
}

void asynctcpclient::data_write(const boost::system::error_code& ec, std::size_t n) {
    if (data_transfer_ok(ec)) {
        count_and_continue(ullBytesSent, n, [this] {
            if (const int err = upload.after_write(dataSocket.native_handle(), ullBytesSent)) {
                trace_unbound(err);
            }
            start_data_write();
        });
    }
}

} // namespace WEXA

// FTP test session, the data side: the passive-mode replies, the data
// connection and its deadline, the download and upload loops and their byte
// counters. The control side is in ftp_session.cpp.
#include "measure/ftp_session.h"
#include "wexa_text.h"
#include "measure/ftp_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace WEXA {

namespace {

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

uint64_t FtpEffectiveChunk(int64_t requested) {
    if (requested <= 0) {
        return kFtpDefaultChunk;
    }
    return std::min<uint64_t>(static_cast<uint64_t>(requested), kFtpMaxChunk);
}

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

} // namespace WEXA

// FTP test session, the control side: resolution and connect, the control
// deadline, the reading of reply lines and the reply table, the command
// writes, QUIT and stop. The data side is in ftp_session_data.cpp.
#include "measure/ftp_session.h"
#include "wexa_text.h"

#include "gCommon.h"

#include <algorithm>
#include <iostream>

namespace WEXA {

// Used by session threads that may still run while the process ends; never
// destroyed, so no static destructor pulls it from under one.
boost::shared_mutex& iomutex = *new boost::shared_mutex;

bool FtpHasLineBreak(const wxString& s) {
    for (auto c : s) {
        const wxUint32 v = c.GetValue();
        if (v < 0x20 || v == 0x7f) {
            return true;
        }
    }
    return false;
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
    if (writeQueue.size() >= kMaxQueuedCommands) {
        // A broken server: ended as after a 421, without the QUIT it would
        // not read either.
        trace(") " + std::to_string(writeQueue.size()) +
              " commands not taken by the server, closing the session");
        stop();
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

} // namespace WEXA

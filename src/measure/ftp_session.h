// One FTP test session: the control connection (ftp_session.cpp) and the
// data connection (ftp_session_data.cpp), with the reading of reply lines and
// the upload accounting as types of their own; and the event-loop pool the
// sessions and the tick run on.
#pragma once

// The pool comes along: whoever makes sessions runs them on one.
#include "measure/asio_thread_pool.h"
#include "measure/reply_lines.h"
#include "measure/upload_account.h"

#include <boost/asio.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace WEXA {

// Serialises the sessions' reply handling. The byte counters are atomics of
// their own, so the tick never waits on this lock.
extern boost::shared_mutex& iomutex;

class asynctcpclient {
public:
    using tcp = boost::asio::ip::tcp;
    using results_type = tcp::resolver::results_type;
    using endpoint_iterator = results_type::const_iterator;
    using clock_type = boost::asio::steady_timer::clock_type;

    asynctcpclient(boost::asio::io_context& io, uint64_t timeoutSec, uint64_t chunkSize);
    asynctcpclient(const asynctcpclient&) = delete;
    asynctcpclient& operator=(const asynctcpclient&) = delete;

    void connect_session(const std::string& host, const std::string& port,
                         const std::string& ipMode, const std::string& user,
                         const std::string& password, const std::string& direction);
    void handle_resolve_cmd(const boost::system::error_code& ec, const results_type& results);
    void start_connect_cmd(endpoint_iterator it);
    void check_deadline_cmd();
    void handle_connect(const boost::system::error_code& ec, endpoint_iterator it);
    void stop_notconnect_cmd();
    void handle_read(const boost::system::error_code& ec, std::size_t n);
    void handle_reply(int code, const std::string& text);
    // The reply table: what a reply does in the session's present state, or
    // an empty action when it does nothing.
    std::function<void()> reply_action(int code, const std::string& text);
    // Safe from any thread: the write is carried out on the session's loop.
    void send_quit();
    void handle_write(const boost::system::error_code& ec);
    void stop();

    void handle_pasv(const std::string& text);
    static std::pair<std::string, std::string> parse_pasv(const std::string& text);
    void handle_epsv(const std::string& text);
    static std::vector<std::string> split_string(const std::string& text, const std::string& sep);
    void handle_resolve_data(const boost::system::error_code& ec, const results_type& results);
    void start_connect_data(endpoint_iterator it);
    void check_deadline_data();
    void handle_receive_data(const boost::system::error_code& ec, endpoint_iterator it);
    void handle_trans_data(const boost::system::error_code& ec, endpoint_iterator it);
    bool data_connect_done(const boost::system::error_code& ec, endpoint_iterator it,
                           const char* errorText);
    void data_read(const boost::system::error_code& ec, std::size_t n);
    void data_write(const boost::system::error_code& ec, std::size_t n);
    bool data_transfer_ok(const boost::system::error_code& ec);
    template <class StartNext>
    void count_and_continue(std::atomic<uint64_t>& counter, std::size_t n, StartNext startNext);

    // From any thread, when the pass is over: the session is ending, sends
    // QUIT, drops its data connection, and stops on the server's 221 or the
    // end of the control stream, or after grace (the server may ignore QUIT
    // while a transfer runs).
    void request_quit(std::chrono::milliseconds grace);
    // From any thread: stop on the session's own loop.
    void request_stop();
    // From any thread: the upload bytes the peer has acknowledged. The sent
    // counter counts what the socket took, and on a shaped link the shaper's
    // queue below the socket holds a changing share of a second of it; what
    // the peer acknowledged has passed the interface. Once the data
    // connection is gone (its close takes a last reading) or the session is
    // ending, the last reading stays.
    uint64_t acked_bytes() const;

    // How far the session is from its end. It only moves forward, and only
    // the session's loop writes it (the driver's thread too, when it refuses
    // to start a session, before the loop has any of its work).
    enum class Phase : uint8_t {
        running,
        // The pass is over and the session's own QUIT is out: the data side
        // goes quietly, and the server's goodbye ends the session.
        ending,
        // A 426 or 451 came: stop() runs from both deadline timers next.
        stopping,
        // stop() or stop_notconnect_cmd() has run, or the session was not
        // started.
        over,
    };
    // The session has stopped: every completion handler that tests it
    // returns at once. On the session's loop.
    bool bStopped() const { return phase.load(std::memory_order_relaxed) >= Phase::stopping; }
    // After the session's own QUIT, before it stops. On the session's loop.
    bool bEnding() const { return phase.load(std::memory_order_relaxed) == Phase::ending; }
    // Neither ending nor stopped: commands go out and data moves. On the
    // session's loop.
    bool bRunning() const { return phase.load(std::memory_order_relaxed) == Phase::running; }
    // From any thread: the session is over; what it did before is visible.
    bool bEnded() const { return phase.load() == Phase::over; }

    // Members, in the order of the session's record; its bStopped is the
    // phase, read through bStopped().
    std::atomic<Phase> phase{Phase::running};
    results_type endpoints;
    tcp::socket cmdSocket;
    tcp::socket dataSocket;
    tcp::resolver resolver;
    std::string szInputBuffer;
    boost::asio::steady_timer cmdDeadline;
    boost::asio::steady_timer dataDeadline;
    std::string szHost;
    std::string szPort;
    std::string szIpMode;
    std::string szDirection;
    std::string szUser;
    std::string szPassword;
    std::string szFileName;
    std::string szPeerAddress;
    uint64_t ulTimeoutSec;
    std::string szState = "initial";
    uint64_t lSessionId;
    uint64_t ulChunkSize;
    std::vector<char> recvBuffer;
    std::string szPayload;
    // Kept for the data side; see start_data_read for why completions bypass it.
    boost::asio::strand<boost::asio::io_context::executor_type> dataStrand;
    // Written only by the session's loop, read by the tick at any time.
    std::atomic<uint64_t> ullBytesSent{0};
    std::atomic<uint64_t> ullBytesRecv{0};

    // The upload's backlog bound (its floor and share of the rate are set
    // here) and acknowledged count.
    UploadAccount upload;

    // Trace sink of this session; empty means the settings record's logger.
    std::function<void(const wxString&)> traceSink;
    // Set once the control connection stands (the pass's bFtpConnected);
    // none when null.
    std::atomic<bool>* pConnected = nullptr;
    // Silence on the control connection after which it is closed.
    uint64_t ulLineTimeoutSec = 60;
    // Longest control line kept before the session gives up on the server.
    static constexpr std::size_t kMaxLine = 8192;
    // Commands waiting for the server to take them. A normal exchange has
    // one or two; a server that repeats the replies the session answers and
    // reads none of the answers would grow the queue without end.
    static constexpr std::size_t kMaxQueuedCommands = 64;

private:
    void advance(Phase to);
    void trace(const std::string& rest) const;
    void send(std::string cmd);
    void start_write();
    void start_read_line();
    void start_data_read();
    void start_data_write();
    void trace_unbound(int err);
    void set_expiry(boost::asio::steady_timer& t, uint64_t seconds);
    void carry_out(const std::function<void()>& action);
    void trace_untraced();
    void close_data();
    // Every close of the data socket goes through here, so that acked_bytes
    // never reads a descriptor the system may already have handed to another
    // socket.
    void close_data_socket();

    boost::asio::io_context& ioc;
    std::deque<std::string> writeQueue;
    // What each control line is, and the bounds and trace budget of the lines.
    ReplyLines replies;
    // Data bytes moved when the control deadline was last renewed by them.
    uint64_t ullBytesAtRenewal = 0;
    boost::asio::steady_timer quitGrace;
};

// True when the text holds a control character: a carriage return, line
// feed or zero byte would end or split an FTP command, and the others (ESC,
// TAB, DEL, ...) have no place in a login or file name.
bool FtpHasLineBreak(const wxString& s);

} // namespace WEXA

// The FTP control-line reader, alone and with the session's reply dispatch,
// and the passive-mode texts. The session's socket is open but never
// connected, and its loop is never run: commands it would send stay queued.
#include "fuzz_input.h"
#include "measure/ftp_session.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)WEXA::asynctcpclient::parse_pasv(bytes);
    (void)WEXA::asynctcpclient::split_string(bytes, "|");
    // The line reader alone, as if the reply table acted on the even codes.
    WEXA::ReplyLines lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        WEXA::ReplyLines::Line l = lines.read(bytes.substr(at, end - at));
        lines.take(l, l.iCode % 2 == 0);
        if (l.bOver) {
            break;
        }
        at = end + 1;
    }
    for (const char* mode : {"v4", "v6"}) {
        boost::asio::io_context io;
        WEXA::asynctcpclient s(io, 10, 4096);
        s.traceSink = [](const wxString&) {};
        s.szIpMode = mode;
        s.szDirection = bytes.size() % 2 == 0 ? "download" : "upload";
        s.szState = "async_connect";
        s.szPeerAddress = mode[1] == '4' ? "127.0.0.1" : "::1";
        s.cmdSocket.open(mode[1] == '4' ? boost::asio::ip::tcp::v4() : boost::asio::ip::tcp::v6());
        std::size_t at = 0;
        while (at < bytes.size() && !s.bStopped()) {
            const std::size_t end = bytes.find('\n', at);
            const std::size_t n = (end == std::string::npos ? bytes.size() : end + 1) - at;
            if (s.szInputBuffer.size() + n > WEXA::asynctcpclient::kMaxLine) {
                s.handle_read(boost::asio::error::not_found, 0);
                break;
            }
            s.szInputBuffer.append(bytes, at, n);
            if (end == std::string::npos) {
                break;
            }
            s.handle_read({}, s.szInputBuffer.find('\n') + 1);
            at += n;
        }
        s.stop();
    }
    return 0;
}

// hostile_probe: the program's own portal exchange and FTP pass against a
// hostile peer on loopback, for the figures of what such a peer costs (run
// it under /usr/bin/time for the peak resident memory; the trace goes to
// standard error, one line per record, to be counted). The last line on
// standard output is "RESULT " and a JSON object.
//
//   hostile_probe http CASE [BYTES [REQUESTS [EVERY_MS]]]
//       CASE: chunk_line, chunk_ext, trailer_line (BYTES of the endless part
//       sent, then the connection held open: 0 for no end), trailer_fields
//       (BYTES of "X-T: y" fields, then the end), trailer_cookie (a cookie
//       of BYTES bytes in the trailer), interim_100, interim_103, switch_101.
//       REQUESTS GETs with the program's limits, one started every EVERY_MS
//       on a thread of its own, as the tick starts its tracking requests.
//   hostile_probe ftp SCENARIO SECONDS SESSIONS [--only-first]
//                 [--tracking CASE BYTES]
//       A download pass of SESSIONS sessions through the pass driver against
//       the scripted FTP server (tests/rig/ftp/scripted_ftpd.py --scenario
//       SCENARIO) on 127.0.0.1:21 and the counters of lo: run it in a
//       namespace of its own (ip netns exec), never beside another server.
//       With --tracking, the tick's tracking requests (every third tick, on
//       threads of their own) go to a portal answering as the http CASE.
#include "gCommon.h"
#include "measure/ftp_pass.h"
#include "net/httpclient.h"
#include "rig/portal/standin.h"
#include "tracelog.h"

#include <wx/init.h>

#include <net/if.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

bool hostile_reply(const std::string& kind, uint64_t bytes, rig::HttpReply& r) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n";
    const std::string final_ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    r.stream_bytes = bytes;
    if (kind == "chunk_line") {
        r.raw = chunked;
        r.stream = "f";
    } else if (kind == "chunk_ext") {
        r.raw = chunked + "1;ext=";
        r.stream = "e";
    } else if (kind == "trailer_line") {
        r.raw = chunked + "0\r\nX-Trailer: ";
        r.stream = "t";
    } else if (kind == "trailer_fields") {
        r.raw = chunked + "0\r\n";
        r.stream = "X-T: y\r\n";
        r.stream_end = "\r\n";
    } else if (kind == "trailer_cookie") {
        r.raw = chunked + "0\r\nSet-Cookie: sid=" + std::string(bytes, 'c') + "; path=/\r\n\r\n";
        r.stream_bytes = 0;
    } else if (kind == "interim_100") {
        r.raw = "HTTP/1.1 100 Continue\r\n\r\n" + final_ok;
        r.stream_bytes = 0;
    } else if (kind == "interim_103") {
        r.raw = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" + final_ok;
        r.stream_bytes = 0;
    } else if (kind == "switch_101") {
        r.raw = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n" +
                final_ok;
        r.stream_bytes = 0;
    } else {
        return false;
    }
    return true;
}

int run_http(const std::vector<std::string>& args) {
    const std::string kind = args.size() > 1 ? args[1] : "";
    const uint64_t bytes = args.size() > 2 ? std::strtoull(args[2].c_str(), nullptr, 10) : 0;
    const int requests = args.size() > 3 ? std::atoi(args[3].c_str()) : 1;
    const int every_ms = args.size() > 4 ? std::atoi(args[4].c_str()) : 0;
    rig::HttpReply reply;
    if (!hostile_reply(kind, bytes, reply)) {
        std::fprintf(stderr, "unknown case %s\n", kind.c_str());
        return 2;
    }
    rig::PortalStandin portal("");
    const std::string port = std::to_string(portal.listen("127.0.0.1", 0));
    portal.script("*", {reply});
    portal.start();

    struct Outcome {
        long long ms = -1;
        std::size_t body = 0;
        std::size_t cookie = 0;
        std::string ec;
    };
    std::vector<Outcome> outcomes(static_cast<std::size_t>(requests));
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int i = 0; i < requests; ++i) {
        if (i > 0 && every_ms > 0) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(every_ms) * i);
        }
        threads.emplace_back([&, i] {
            const auto started = Clock::now();
            wxString cookie = "sid=start";
            boost::system::error_code ec;
            const std::string body = WEXA::NET::httpclient::get_via(
                "127.0.0.1", port, "/keeptrack.aspx", cookie, WEXA::NET::HttpLimits{}, ec);
            Outcome& o = outcomes[static_cast<std::size_t>(i)];
            o.ms = ms_since(started);
            o.body = body.size();
            o.cookie = cookie.utf8_string().size();
            o.ec = ec ? ec.message() : "";
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const long long total = ms_since(t0);
    const uint64_t streamed = portal.streamed();
    portal.stop();
    WEXA::vFlushTrace();
    std::string json =
        "{\"case\":" + rig::json_bytes(kind) + ",\"bytes\":" + std::to_string(bytes) +
        ",\"elapsed_ms\":" + std::to_string(total) + ",\"streamed\":" + std::to_string(streamed) +
        ",\"peak_kb\":" + std::to_string(peak_kb()) + ",\"requests\":[";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        json += std::string(i ? "," : "") + "{\"ms\":" + std::to_string(o.ms) +
                ",\"body\":" + std::to_string(o.body) +
                ",\"cookie_bytes\":" + std::to_string(o.cookie) +
                ",\"ec\":" + rig::json_bytes(o.ec) + "}";
    }
    json += "]}";
    std::cout << "RESULT " << json << std::endl;
    return 0;
}

int run_ftp(const std::vector<std::string>& args) {
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: hostile_probe ftp SCENARIO SECONDS SESSIONS [--only-first]\n");
        return 2;
    }
    const std::string dir = "/tmp/hostile-probe-" + std::to_string(getpid());
    if (std::system(("mkdir -p " + dir).c_str()) != 0) {
        return 1;
    }
    const std::string script = std::string(VELMAR_SOURCE_DIR) + "/tests/rig/ftp/scripted_ftpd.py";
    std::vector<std::string> argv = {"python3", script,       "--bind",     "127.0.0.1",
                                     "--port",  "21",         "--portfile", dir + "/port",
                                     "--log",   dir + "/log", "--scenario", args[1]};
    rig::PortalStandin portal("");
    std::string portal_port;
    for (std::size_t i = 4; i < args.size(); ++i) {
        if (args[i] == "--only-first") {
            argv.push_back("--only-first");
        } else if (args[i] == "--tracking" && i + 2 < args.size()) {
            rig::HttpReply reply;
            if (!hostile_reply(args[i + 1], std::strtoull(args[i + 2].c_str(), nullptr, 10),
                               reply)) {
                std::fprintf(stderr, "unknown case %s\n", args[i + 1].c_str());
                return 2;
            }
            portal_port = std::to_string(portal.listen("127.0.0.1", 0));
            portal.script("*", {reply});
            portal.start();
            i += 2;
        }
    }
    const pid_t server = fork();
    if (server == 0) {
        std::vector<char*> cargv;
        for (auto& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    const auto ready_by = Clock::now() + std::chrono::seconds(30);
    while (!std::ifstream(dir + "/port") && Clock::now() < ready_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WEXA::gCommon com;
    auto& p = com.gFtpPara;
    p.url = "127.0.0.1";
    p.uid = "tester";
    p.pwd = "secret";
    p.szTestMode = "DL";
    p.szIPVersion = "v4";
    p.lDLBufferSize = p.lULBufferSize = 65536;
    p.dl_session = p.ul_session = std::atoll(args[3].c_str());
    p.dl_path = "/test_8192m.zip";
    p.dl_duration = p.ul_duration = std::strtoull(args[2].c_str(), nullptr, 10);
    p.Test_upbound = 1e9;
    com.AutoTest = false;
    com.iIfIndexInUse = static_cast<int32_t>(if_nametoindex("lo"));
    WEXA::FtpHooks hooks;
    std::mutex m;
    std::vector<std::thread> tracking;
    if (!portal_port.empty()) {
        hooks.startTracking = [&] {
            std::lock_guard<std::mutex> lock(m);
            tracking.emplace_back([&com, &portal_port] {
                wxString cookie = com.GetCookie();
                boost::system::error_code ec;
                (void)WEXA::NET::httpclient::get_via("127.0.0.1", portal_port, "/keeptrack.aspx",
                                                     cookie, WEXA::NET::HttpLimits{}, ec);
            });
        };
    }
    const auto t0 = Clock::now();
    const uint8_t result = WEXA::RunFtpPass(com, hooks);
    const long long ms = ms_since(t0);
    for (auto& t : tracking) {
        t.join();
    }
    portal.stop();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    WEXA::vFlushTrace();
    (void)std::system(("rm -rf " + dir).c_str());
    std::cout << "RESULT {\"scenario\":" << rig::json_bytes(args[1])
              << ",\"result\":" << static_cast<int>(result) << ",\"elapsed_ms\":" << ms
              << ",\"dl_kbps\":" << com.gFtpMeasure.dDLAvgSpeed
              << ",\"tracking\":" << tracking.size() << ",\"peak_kb\":" << peak_kb() << "}"
              << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    WEXA::vInitLocale();
    WEXA::vInstallTrace();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "http") {
        return run_http(args);
    }
    if (!args.empty() && args[0] == "ftp") {
        return run_ftp(args);
    }
    std::fprintf(stderr, "usage: hostile_probe http CASE [BYTES [REQUESTS [EVERY_MS]]] | "
                         "ftp SCENARIO SECONDS SESSIONS [--only-first] [--tracking CASE BYTES]\n");
    return 2;
}

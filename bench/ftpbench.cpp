// Runs one FTP pass against a given server and prints every figure of it as
// JSON: averages, per-second lists, result, times, tick lateness, CPU cost,
// how long the pass and each of its sessions took to end after the stop
// tick, and the login rule's verdict: with --server-pid, a pass whose login
// the server held is tried again as the server test tries it, on an idle
// server and under a capture of the control port, and the figures are the
// last try's.
#include "gCommon.h"
#include "measure/ftp_pass.h"
#include "measure/ftp_session.h"
#include "support/login_rule.h"
#include "support/login_watch.h"

#include <net/if.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

void Usage() {
    std::fprintf(
        stderr,
        "usage: velmar_ftpbench --host H --if DEV [--family v4|v6] [--mode DL|UL] [--sessions N]\n"
        "       [--seconds D] [--chunk BYTES] [--upbound KBITS] [--user U] [--pass P]\n"
        "       [--path /FILE] [--unsent-floor BYTES] [--unsent-ms MS]\n"
        "       [--quit-grace MS] [--trace] [--server NAME --server-pid PID]\n");
}

// Time the host took from this machine's processors (steal, all of them
// summed), in ms: a virtual processor that is not running delays the timer
// interrupts armed on it, whatever the thread's scheduling.
double StealMs() {
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) {
        return 0;
    }
    unsigned long long v[8] = {};
    int got = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                          &v[3], &v[4], &v[5], &v[6], &v[7]);
    std::fclose(f);
    return got == 8 ? static_cast<double>(v[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK))
                    : 0;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string Json(const wxString& s) {
    std::string out = "\"";
    for (char c : s.utf8_string()) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string List(const wxString& s) {
    return "[" + s.utf8_string() + "]";
}

} // namespace

int main(int argc, char** argv) {
    std::string host, ifname, family = "v4", mode = "DL", user = "vftpuser",
                              pass = "vftp-test-pass";
    std::string path = "/test_8192m.zip";
    long long sessions = 1, seconds = 10, chunk = 65536;
    double upbound = 1e9;
    bool printTrace = false;
    std::string serverName = "server";
    pid_t serverPid = 0;
    WEXA::FtpHooks hooks;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--host")
            host = next();
        else if (a == "--if")
            ifname = next();
        else if (a == "--family")
            family = next();
        else if (a == "--mode")
            mode = next();
        else if (a == "--sessions")
            sessions = std::stoll(next());
        else if (a == "--seconds")
            seconds = std::stoll(next());
        else if (a == "--chunk")
            chunk = std::stoll(next());
        else if (a == "--upbound")
            upbound = std::stod(next());
        else if (a == "--user")
            user = next();
        else if (a == "--pass")
            pass = next();
        else if (a == "--path")
            path = next();
        else if (a == "--unsent-floor")
            hooks.unsentFloor = std::stoull(next());
        else if (a == "--unsent-ms")
            hooks.unsentMs = std::stoull(next());
        else if (a == "--quit-grace")
            hooks.quitGrace = std::chrono::milliseconds(std::stoll(next()));
        else if (a == "--trace")
            printTrace = true;
        else if (a == "--server")
            serverName = next();
        else if (a == "--server-pid")
            serverPid = static_cast<pid_t>(std::stol(next()));
        else {
            Usage();
            return 2;
        }
    }
    if (host.empty() || ifname.empty()) {
        Usage();
        return 2;
    }

    // Per run of the tick: its first trace line (the wake-up), the line that
    // follows the session sum (after every counter read), and its last line.
    struct TickTimes {
        Clock::time_point start, summed, last;
        double steal = 0;
    };
    // One try's record and what its trace showed: nothing else of the
    // program runs here.
    struct Try {
        WEXA::gCommon com;
        std::vector<TickTimes> ticks;
        Clock::time_point stopTick{};
        std::thread::id tickThread;
        // Each session's end: its first stop line; and the sessions that
        // needed the grace after QUIT.
        std::map<unsigned long long, Clock::time_point> sessionEnd;
        int byGrace = 0;
        vtest::LoginWatch login;
        unsigned result = 0;
        double cpu = 0;
        Clock::time_point t0, t1;
    };
    std::unique_ptr<Try> cur;
    std::mutex m;
    hooks.trace = [&](const wxString& s) {
        Try& t = *cur;
        t.login.see(s);
        auto now = Clock::now();
        std::lock_guard<std::mutex> l(m);
        // Session lines read "(thread<number>)" and their text.
        const std::string line = s.utf8_string();
        const auto close = line.find(')');
        if (line.rfind("(thread", 0) == 0 && close != std::string::npos && close > 7) {
            const unsigned long long id = std::strtoull(line.c_str() + 7, nullptr, 10);
            const std::string rest = line.substr(close);
            if (rest == ") Stop... " || rest == ") StopNotConnect... ") {
                t.sessionEnd.emplace(id, now);
            } else if (rest == ") no end after QUIT, stopping") {
                ++t.byGrace;
            }
        }
        // Sessions trace through the same sink; only the tick's own lines
        // time its runs.
        if (s.StartsWith("\n****************")) {
            t.ticks.push_back({now, now, now, StealMs()});
            t.tickThread = std::this_thread::get_id();
        } else if (!t.ticks.empty() && std::this_thread::get_id() == t.tickThread) {
            if (s.StartsWith("\nthread")) {
                t.ticks.back().summed = now;
            }
            t.ticks.back().last = now;
            if (s == "Stop......") {
                t.stopTick = now;
            }
        }
        if (printTrace) {
            std::fprintf(stderr, "%s\n", s.utf8_string().c_str());
        }
    };
    auto runOnce = [&](int) {
        cur = std::make_unique<Try>();
        auto* g = &cur->com;
        auto& p = g->gFtpPara;
        p.url = host;
        p.uid = user;
        p.pwd = pass;
        p.szTestMode = mode;
        p.szIPVersion = family;
        p.lDLBufferSize = p.lULBufferSize = chunk;
        p.dl_session = p.ul_session = sessions;
        p.dl_path = path;
        p.dl_duration = p.ul_duration = static_cast<uint64_t>(seconds);
        p.Test_upbound = upbound;
        g->iIfIndexInUse = static_cast<int32_t>(if_nametoindex(ifname.c_str()));
        const double cpu0 = CpuSeconds();
        cur->t0 = Clock::now();
        cur->result = WEXA::RunFtpPass(*g, hooks);
        cur->t1 = Clock::now();
        cur->cpu = CpuSeconds() - cpu0;
        return vtest::LoginTry{cur->result,
                               mode == "DL",
                               static_cast<std::size_t>(sessions),
                               cur->login.LoginsOpenAtStop().size(),
                               cur->login.Greeted(),
                               cur->login.StopWall()};
    };
    // Without the server's pid there is no idle server to wait for: one
    // pass, its logins unjudged.
    vtest::LoginVerdict verdict;
    std::string verdictName = "unjudged";
    if (serverPid > 0) {
        vtest::LoginTries tries(serverName, "", ifname,
                                [serverPid] { return vtest::ChildrenOf(serverPid); });
        verdict = tries.Run(runOnce);
        verdictName = verdict.name();
    } else {
        runOnce(1);
        verdict.tries = 1;
    }
    if (!cur) {
        // The server never went idle: no pass ran.
        std::printf("{\n  \"result\": -1, \"login_verdict\": \"%s\", \"login_why\": %s, "
                    "\"login_tries\": %d\n}\n",
                    verdictName.c_str(), Json(wxString::FromUTF8(verdict.why)).c_str(),
                    verdict.tries);
        return 0;
    }
    Try& last = *cur;
    auto* g = &last.com;
    const auto& ticks = last.ticks;
    const auto stopTick = last.stopTick;
    const auto& sessionEnd = last.sessionEnd;
    const int byGrace = last.byGrace;
    const auto& login = last.login;
    const unsigned result = last.result;
    const double cpu = last.cpu;
    const auto t0 = last.t0;
    const auto t1 = last.t1;

    // late: spacing of two runs over 1 s; wake: from the end of a run (where
    // the timer is armed) to the start of the next, over 1 s; sum: time the
    // run spent reading the session counters; run: the whole run.
    auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::vector<double> late, wake, sum, run, steal;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        sum.push_back(ms(ticks[i].summed - ticks[i].start));
        run.push_back(ms(ticks[i].last - ticks[i].start));
        if (i > 0) {
            late.push_back(ms(ticks[i].start - ticks[i - 1].start) - 1000.0);
            wake.push_back(ms(ticks[i].start - ticks[i - 1].last) - 1000.0);
            steal.push_back(ticks[i].steal - ticks[i - 1].steal);
        }
    }
    auto printList = [](const char* name, const std::vector<double>& v) {
        std::printf("  \"%s\": [", name);
        for (std::size_t i = 0; i < v.size(); ++i) {
            std::printf("%s%.3f", i ? ", " : "", v[i]);
        }
        std::printf("],\n");
    };
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double q) {
        if (sorted.empty()) {
            return 0.0;
        }
        std::size_t k = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(k, sorted.size() - 1)];
    };
    const bool dl = mode == "DL";
    const auto& fm = g->gFtpMeasure;
    const uint64_t bytes = dl ? g->ullDLTotalBytes : g->ullULTotalBytes;
    const double gbit = static_cast<double>(bytes) * 8 / 1e9;
    const double endMs = stopTick == Clock::time_point{}
                             ? -1
                             : std::chrono::duration<double, std::milli>(t1 - stopTick).count();

    std::printf("{\n");
    std::printf("  \"mode\": \"%s\", \"family\": \"%s\", \"sessions\": %lld, \"seconds\": %lld, "
                "\"chunk\": %lld,\n",
                mode.c_str(), family.c_str(), sessions, seconds, chunk);
    std::printf("  \"result\": %u,\n", result);
    std::printf("  \"avg_kbps\": %.3f,\n", dl ? fm.dDLAvgSpeed : fm.dULAvgSpeed);
    std::printf("  \"nic_avg_kbps\": %.3f,\n", dl ? fm.DL_NIC_speed : fm.UL_NIC_speed);
    std::printf("  \"nic_other_avg_kbps\": %.3f,\n", dl ? fm.UL_at_DL_Test : fm.DL_at_UL_Test);
    std::printf("  \"success_ms\": %.3f, \"fail_ms\": %.3f,\n",
                dl ? fm.dDLSuccessTime : fm.dULSuccessTime, dl ? fm.dDLFailTime : fm.dULFailTime);
    std::printf("  \"app_list\": %s,\n",
                List(dl ? fm.DL_FTP_speed_interval : fm.UL_FTP_speed_interval).c_str());
    std::printf("  \"nic_list\": %s,\n",
                List(dl ? fm.DL_NIC_speed_interval : fm.UL_NIC_speed_interval).c_str());
    std::printf("  \"nic_other_list\": %s,\n",
                List(dl ? fm.szULNicIntervalAtDL : fm.szDLNicIntervalAtUL).c_str());
    std::printf("  \"total_bytes\": %llu,\n", static_cast<unsigned long long>(bytes));
    std::printf("  \"cpu_s\": %.4f, \"cpu_s_per_gbit\": %.5f,\n", cpu, gbit > 0 ? cpu / gbit : 0.0);
    printList("tick_late_ms", late);
    printList("tick_wake_ms", wake);
    printList("tick_sum_ms", sum);
    printList("tick_run_ms", run);
    printList("tick_steal_ms", steal);
    std::printf(
        "  \"tick_late_p50_ms\": %.3f, \"tick_late_p99_ms\": %.3f, \"tick_late_max_ms\": %.3f,\n",
        pct(0.5), pct(0.99), sorted.empty() ? 0.0 : sorted.back());
    std::printf("  \"end_after_stop_ms\": %.1f,\n", endMs);
    // From the stop tick to each session's end, in session order; a session
    // that ended before the stop tick (a failure of its own) reads below 0.
    std::vector<double> ends;
    for (const auto& [id, at] : sessionEnd) {
        ends.push_back(stopTick == Clock::time_point{} ? -1 : ms(at - stopTick));
    }
    printList("session_end_after_stop_ms", ends);
    std::printf("  \"session_end_max_ms\": %.1f, \"sessions_ended\": %zu, "
                "\"sessions_by_grace\": %d,\n",
                ends.empty() ? -1.0 : *std::max_element(ends.begin(), ends.end()), ends.size(),
                byGrace);
    // The login rule's verdict (tests/support/login_rule.h): "worked",
    // "held" (accepted, and why), "fault" (why), or "unjudged".
    std::printf("  \"password_asked\": %s, \"first_login_ms\": %.1f, "
                "\"logins_open_at_stop\": %zu,\n",
                login.PasswordAsked() ? "true" : "false", login.FirstLoginMs(),
                login.LoginsOpenAtStop().size());
    std::printf("  \"login_verdict\": \"%s\", \"login_why\": %s, \"login_tries\": %d,\n",
                verdictName.c_str(), Json(wxString::FromUTF8(verdict.why)).c_str(), verdict.tries);
    std::printf("  \"pass_ms\": %.1f,\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count());
    std::printf("  \"host\": %s\n}\n", Json(host).c_str());
    return 0;
}

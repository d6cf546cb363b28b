// A recording host and recording work for the test sequence: every poster,
// state change, step start, exit and call of the other subsystems goes into
// one ordered log; step threads run for real and the test joins them.
#pragma once

#include "flow/run_adapter.h"
#include "flow/run_sequence.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmar_test {

inline std::string U8(const wxString& s) {
    return s.utf8_string();
}

class RunLog {
public:
    void add(const std::string& line) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(mtx);
            lines.push_back(line);
            hook = onLine;
        }
        if (hook) {
            hook(line);
        }
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mtx);
        return lines;
    }
    // The lines that start with prefix, prefix removed.
    std::vector<std::string> with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : all()) {
            if (l.rfind(prefix, 0) == 0) {
                out.push_back(l.substr(prefix.size()));
            }
        }
        return out;
    }
    bool has(const std::string& line) const {
        for (const std::string& l : all()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    // Index of the first line equal to line, -1 when none.
    int index(const std::string& line) const {
        const auto v = all();
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == line) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mtx);
        lines.clear();
    }
    // Called after each line is added, on the adding thread (set it before
    // the run starts).
    void setHook(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> lock(mtx);
        onLine = std::move(hook);
    }

private:
    mutable std::mutex mtx;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> onLine;
};

class RecordingHost : public WEXA::RunHost {
public:
    explicit RecordingHost(RunLog& l) : log(l) {}
    ~RecordingHost() override { JoinAll(); }

    // Posters enter their screen's state at once, as if the window handled
    // the event there and then; false for vUpdateStatus: the analysis screen
    // never comes.
    std::atomic<bool> bAnalysisShows{true};
    // The main thread's collection of facts ends when asked.
    std::atomic<bool> bFactsArrive{true};
    std::atomic<bool> closing{false};
    // Step threads whose body has not returned yet.
    std::atomic<int> live{0};

    void SetClosing() {
        {
            std::lock_guard<std::mutex> lock(mtx);
            closing = true;
        }
        cv.notify_all();
    }

    // Joins every step thread, those started meanwhile included.
    void JoinAll() {
        for (;;) {
            std::vector<std::thread> batch;
            {
                std::lock_guard<std::mutex> lock(mtxThreads);
                batch.swap(threads);
            }
            if (batch.empty()) {
                return;
            }
            for (std::thread& t : batch) {
                t.join();
            }
        }
    }

    void UpdateProgress(int32_t mode, int32_t position) override {
        static const char* const names[] = {"UL", "DL", "CONFIG"};
        const char* name = mode >= 0 && mode <= 2 ? names[mode] : "?";
        log.add(std::string("progress ") + name + " " + std::to_string(position));
    }
    void DisableAllImgByEvent() override { log.add("DisableAllImgByEvent"); }
    void vUpdateStatus() override {
        log.add("vUpdateStatus");
        if (bAnalysisShows) {
            EnterState(STATE_UPDATESTATUS);
        }
    }
    void showresult() override {
        log.add("showresult");
        EnterState(STATE_SHOWRESULT);
    }
    void vShowSpeedData() override { log.add("vShowSpeedData"); }
    void CallMessageBox(wxString caption, wxString message) override {
        log.add("message " + U8(caption) + ": " + U8(message));
    }
    void vStateAnnounce() override { Screen("vStateAnnounce", STATE_ANNOUNCE); }
    void vStateVerFail() override { Screen("vStateVerFail", STATE_VERFAIL); }
    void vStateVerAlarm() override { Screen("vStateVerAlarm", STATE_VERALARM); }
    void vStateBulletin() override { Screen("vStateBulletin", STATE_BULLETIN); }
    void vStateLicense() override { Screen("vStateLicense", STATE_LICENSE); }

    int32_t GetState() const override {
        std::lock_guard<std::mutex> lock(mtx);
        return state;
    }
    int32_t EnterState(int32_t s) override {
        int32_t old;
        {
            // The line is logged under the lock so that the log's order of
            // states is the order of the changes.
            std::lock_guard<std::mutex> lock(mtxEnter);
            {
                std::lock_guard<std::mutex> lock2(mtx);
                old = state;
                prevState = state;
                state = s;
            }
            cv.notify_all();
            // Only a change is a new screen.
            if (old != s) {
                log.add("state " + std::to_string(s));
            }
        }
        return old;
    }
    // For setting up a test at a given screen.
    void SetState(int32_t s) {
        std::lock_guard<std::mutex> lock(mtx);
        state = prevState = s;
    }
    bool bWaitForState(int32_t s, std::chrono::milliseconds limit) override {
        log.add("wait state " + std::to_string(s));
        std::unique_lock<std::mutex> lock(mtx);
        return cv.wait_for(lock, limit, [&] { return closing || state == s; }) && !closing;
    }

    bool StartStep(const char* name, std::function<void()> body) override {
        if (closing) {
            log.add(std::string("refused ") + name);
            return false;
        }
        log.add(std::string("start ") + name);
        std::lock_guard<std::mutex> lock(mtxThreads);
        ++live;
        threads.emplace_back([this, body = std::move(body)] {
            body();
            --live;
        });
        return true;
    }
    bool bClosing() const override { return closing; }

    void show_error_and_exit(uint8_t code) override { log.add("exit " + std::to_string(code)); }

    void GetSystemInfoByCmd() override {
        log.add("GetSystemInfoByCmd");
        if (bFactsArrive) {
            {
                std::lock_guard<std::mutex> lock(mtx);
                factsDone = true;
            }
            cv.notify_all();
        }
    }
    bool bWaitSystemInfoByCmd(std::chrono::milliseconds limit) override {
        std::unique_lock<std::mutex> lock(mtx);
        const bool got = cv.wait_for(lock, limit, [&] { return closing || factsDone; }) && !closing;
        factsDone = false;
        return got;
    }

    void vShowConnecting() override { log.add("vShowConnecting"); }
    void vCloseApp() override { log.add("close"); }

private:
    void Screen(const char* poster, int32_t s) {
        log.add(poster);
        EnterState(s);
    }

    RunLog& log;
    std::mutex mtxEnter;
    mutable std::mutex mtx;
    std::condition_variable cv;
    int32_t state = STATE_INITIAL;
    int32_t prevState = STATE_INITIAL;
    bool factsDone = false;
    std::mutex mtxThreads;
    std::vector<std::thread> threads;
};

// What one pass returns and leaves in the record when it connected.
struct PassPlan {
    uint8_t code = 0;
    double speed = 0;
    bool valid = true;
};

class RecordingWork : public WEXA::RunWork {
public:
    RecordingWork(RunLog& l, WEXA::RunHost& h, WEXA::gCommon& record)
        : log(l), host(h), com(record) {}

    // Set before the run.
    WEXA::VersionOutcome a1{WEXA::VersionScreen::Announce, true};
    wxString a1Letters;
    WEXA::ParaOutcome a2 = WEXA::ParaOutcome::Parameters;
    wxString wan4 = "203.0.113.7";
    wxString wan6 = "2001:db8:1::7";
    uint8_t nics = 1;
    // Passes by "v4 DL", "v4 UL", "v6 DL", "v6 UL"; unnamed ones succeed.
    std::map<std::string, PassPlan> passes;
    // Every report is the real one, posted where nothing answers; set
    // failAt to a loopback port where nothing listens.
    bool failReports = false;
    WEXA::ReportEndpoint failAt{"127.0.0.1", "1"};
    // Called with each call's name before it returns (on its thread).
    std::function<void(const std::string&)> during;

    void vClearCpuSamples() override { Call("vClearCpuSamples"); }
    void run_icmp() override { Call("run_icmp"); }
    uint8_t iCountNicActive() override {
        Call("iCountNicActive");
        return nics;
    }
    void vOpenBrowser(const wxString& address) override { Call("browser " + U8(address)); }

    WEXA::VersionOutcome send_http_a1() override {
        com.Ipv6_Enable = a1Letters;
        Call("send_http_a1");
        return a1;
    }
    void get_isp() override { Call("get_isp"); }
    void vGetSystemInfo() override { Call("vGetSystemInfo"); }
    void vReportUserWanIP() override {
        com.wan_ipv4 = wan4;
        com.wan_ipv6 = wan6;
        Call("vReportUserWanIP");
    }
    WEXA::ParaOutcome send_http_a2() override {
        Call("send_http_a2");
        return a2;
    }
    void send_http_b1() override { Call("send_http_b1 seq=" + std::to_string(com.Test_Seq)); }
    void send_http_b2() override { Call("send_http_b2 seq=" + std::to_string(com.Test_Seq)); }
    void get_ftpserver_ip() override {
        com.szFtp2ServerIPv4 = "192.0.2.21";
        com.szFtp2ServerIPv6 = "2001:db8:2::21";
        Call("get_ftpserver_ip");
    }
    void vGetIpHlpInfo() override {
        com.iIfIndex_v4 = 4;
        com.iIfIndex_v6 = 6;
        Call("vGetIpHlpInfo");
    }
    void init_report_info() override {
        WEXA::RunAdapter(host, com, samples).init_report_info();
        Call("init_report_info");
    }
    void start_compute_cpu_loading() override { Call("start_compute_cpu_loading"); }
    void get_cpu_sample(const wxString& tag) override { Call("get_cpu_sample " + U8(tag)); }

    // As the pass driver: the testing state at the start, then the figures
    // of a connected pass; a pass without connection leaves them alone.
    uint8_t ftp_test() override {
        if (host.EnterState(STATE_TEST) != STATE_TEST) {
            host.DisableAllImgByEvent();
        }
        const std::string key = U8(com.gFtpPara.szIPVersion) + " " + U8(com.gFtpPara.szTestMode);
        const auto it = passes.find(key);
        const PassPlan plan =
            it == passes.end() ? PassPlan{0, key[1] == '4' ? 100.0 : 60.0, true} : it->second;
        if (plan.code != 1 && plan.code != 2) {
            const bool dl = com.gFtpPara.szTestMode == "DL";
            (dl ? com.DL_FTP_speed : com.UL_FTP_speed) = dl ? plan.speed : plan.speed / 2;
            (dl ? com.bDLValid : com.bULValid) = plan.valid;
        }
        Call("ftp_test " + key + " seq=" + std::to_string(com.Test_Seq) +
             " url=" + U8(com.gFtpPara.url) + " if=" + std::to_string(com.iIfIndexInUse) +
             " shown=" + std::to_string(static_cast<int>(com.DL_FTP_speed)) + "/" +
             std::to_string(static_cast<int>(com.UL_FTP_speed)));
        return plan.code;
    }
    void send_http_c(const wxString& family) override {
        const std::string f = U8(family);
        const bool v6 = family == "v6";
        if (failReports) {
            WEXA::RunAdapterOptions failing;
            failing.report.where = failAt;
            failing.report.where.limits.connect = std::chrono::milliseconds(3000);
            WEXA::RunAdapter(host, com, samples, failing).send_http_c(family);
            Call("send_http_c " + f + " failed");
            return;
        }
        WEXA::ReportResult r;
        r.result_url = "http://portal.velmar.example/result/" + family;
        r.Reply_Isp = "isp-" + family;
        com.gReport.stResult = r;
        (v6 ? com.gReport.stResultV6 : com.gReport.stResultV4) = r;
        (v6 ? com.gReport.bReportOK_v6 : com.gReport.bReportOK_v4) = true;
        const double dl = v6 ? com.dDLSpeed_v6 : com.dDLSpeed_v4;
        const double ul = v6 ? com.dULSpeed_v6 : com.dULSpeed_v4;
        const uint8_t code = v6 ? com.ucFtpResult_v6 : com.ucFtpResult_v4;
        Call("send_http_c " + f + " seq=" + std::to_string(com.Test_Seq) +
             " code=" + std::to_string(code) + " figures=" + std::to_string(static_cast<int>(dl)) +
             "/" + std::to_string(static_cast<int>(ul)));
    }

private:
    void Call(const std::string& what) {
        log.add(what);
        if (during) {
            during(what);
        }
    }

    RunLog& log;
    WEXA::RunHost& host;
    WEXA::gCommon& com;
    // What the real report reads; the stand-in takes no samples.
    WEXA::CpuSamples samples;
};

// A fresh record, host, work and run wired to one log.
struct RunRig {
    RunLog log;
    std::unique_ptr<WEXA::gCommon> record = std::make_unique<WEXA::gCommon>();
    RecordingHost host{log};
    RecordingWork work{log, host, *record};
    WEXA::TestRun run{host, work, *record};

    RunRig() {
        // The start values of a program that has just started.
        record->bFirstRun = true;
        record->bAgreed = false;
        run.SetTrace([this](const wxString& text) { log.add("trace " + U8(text)); });
        WEXA::RunLimits quick;
        quick.facts = std::chrono::milliseconds(2000);
        quick.side = std::chrono::milliseconds(2000);
        quick.analysis = std::chrono::milliseconds(2000);
        run.SetLimits(quick);
    }
    ~RunRig() { host.JoinAll(); }

    std::vector<int> states() const {
        std::vector<int> out;
        for (const std::string& s : log.with("state ")) {
            out.push_back(std::stoi(s));
        }
        return out;
    }
    // The calls of the other subsystems and the exits, in order, without
    // posters, states, traces and step starts.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const std::string& l : log.all()) {
            static const char* const skip[] = {"state ",    "trace ", "start ",
                                               "progress ", "wait ",  "DisableAllImgByEvent"};
            bool keep = true;
            for (const char* p : skip) {
                if (l.rfind(p, 0) == 0) {
                    keep = false;
                }
            }
            if (keep) {
                out.push_back(l);
            }
        }
        return out;
    }
    // Presses a button as the window's handler does, then lets the steps end.
    WEXA::ButtonAction Press(WEXA::RunButton b) {
        const WEXA::ButtonAction a = run.ActionFor(b);
        run.vCarryOut(a);
        host.JoinAll();
        return a;
    }
};

} // namespace velmar_test

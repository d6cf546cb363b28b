// The pass driver: sessions on their own pool, the wait for a connection,
// the one-second tick on a second pool, and the result.
#include "measure/ftp_pass.h"
#include "measure/asio_thread_pool.h"
#include "measure/figure_resets.h"
#include "wexa_text.h"
#include "measure/ftp_session.h"
#include "measure/ftp_tick.h"

#include "gCommon.h"
#include "platform/thread_latency.h"

#include <algorithm>
#include <thread>

namespace WEXA {

namespace {

class PassSessions : public FtpTickSessions {
public:
    PassSessions(std::vector<std::unique_ptr<asynctcpclient>>& s, std::chrono::milliseconds grace)
        : list(s), quitGrace(grace) {}
    std::size_t count() const override { return list.size(); }
    uint64_t id(std::size_t i) const override { return list[i]->lSessionId; }
    // No iomutex: the sessions take it for every reply, and a reader of a
    // shared mutex can wait behind its writers for as long as they keep it
    // busy. Uploads count what the peer acknowledged, which follows the
    // interface's counter; the bytes the socket took run ahead of it by
    // whatever the queues below the socket hold at the moment.
    uint64_t bytes(std::size_t i, int direction) const override {
        if (direction == 1) {
            return list[i]->ullBytesRecv.load(std::memory_order_acquire);
        }
        return list[i]->acked_bytes();
    }
    void quit(std::size_t i) override { list[i]->request_quit(quitGrace); }

private:
    std::vector<std::unique_ptr<asynctcpclient>>& list;
    std::chrono::milliseconds quitGrace;
};

// Waits for the first control connection of the pass, at most the hooks'
// connection wait; no wait at all when no session was started.
void WaitForConnection(const gCommon& com, const FtpHooks& hooks, bool nothingStarted) {
    const auto& trace = hooks.trace;
    trace("[ftp_test]after start ftp");
    const auto start = std::chrono::steady_clock::now();
    while (!nothingStarted) {
        if (com.bFtpConnected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::chrono::steady_clock::now() - start > hooks.connectWait) {
            trace("[ftp_test]ftp connect timeout");
            break;
        }
    }
    trace("[ftp_test]after judge if ftp is connected");
}

// Sampling: the tick runs once a second on a pool of its own until it ends
// the pass.
void SampleUntilTheEnd(gCommon& com, int direction, const FtpHooks& hooks,
                       std::vector<std::unique_ptr<asynctcpclient>>& sessions) {
    const auto& trace = hooks.trace;
    PassSessions view(sessions, hooks.quitGrace);
    FtpTick tick(com, direction, hooks, view);
    {
        AsioThreadPool tickPool(2);
        boost::asio::io_context& tickLoop = tickPool.getIoContext();
        // The tick's thread sleeps all second and must then run at once, even
        // when the sessions and everything else keep every core busy.
        boost::asio::post(tickLoop, [&trace] {
            if (!PreferShortSlice()) {
                trace("[ftp_test]tick thread keeps the default time slice");
            }
        });
        boost::asio::steady_timer timer(tickLoop);
        timer.expires_after(std::chrono::seconds(1));
        tick.iTickCount = 0;
        com.gFtpMeasure.tpLastTick = hooks.now ? hooks.now() : std::chrono::steady_clock::now();
        std::function<void(const boost::system::error_code&)> handler;
        handler = [&](const boost::system::error_code& ec) {
            if (ec) {
                return;
            }
            bool again = false;
            try {
                again = tick.run();
            } catch (const std::exception& e) {
                // A failed tick still ends the pass; it must not leave the
                // sessions running with nobody to stop them.
                trace(wxString("[ftp_test]tick failed: ") + wxString::FromUTF8(e.what()));
                for (std::size_t i = 0; i < view.count(); ++i) {
                    view.quit(i);
                }
            }
            if (again) {
                timer.expires_after(std::chrono::seconds(1));
                timer.async_wait(handler);
            }
        };
        timer.async_wait(handler);
        tickPool.stop();
    }
}

// The result of a pass that never connected, with the box of the IPv6 pass
// when the IPv4 one did not connect either.
void JudgeNoConnection(gCommon& com, const FtpHooks& hooks, const std::string& ipVersion) {
    gCommon* g = &com;
    const auto& trace = hooks.trace;
    trace("[ftp_test]ftp is not connected");
    g->ucFtpResult = FTP_RESULT_NOCONNECT;
    if (ipVersion.find("v6") != std::string::npos && g->ucFtpResult_v4 == FTP_RESULT_NOCONNECT) {
        const IcmpInfo& icmp = g->gICMPinfo;
        const wxString text =
            wxString::FromUTF8("Velmar測速需允許FTP連線，請確認連線狀態或防火牆設定後再試一次");
        if ((icmp.bICMP4Finish && icmp.fICMP4AvgRTT > 0) ||
            (icmp.bICMP6Finish && icmp.fICMP6AvgRTT > 0)) {
            g->ucFtpResult = FTP_RESULT_NOCONNECT;
            if (hooks.messageBox) {
                hooks.messageBox("Error code=2", text);
            }
        } else {
            g->ucFtpResult = FTP_RESULT_NOCONNECT_NOPING;
            if (hooks.messageBox) {
                hooks.messageBox("Error code=1", text);
            }
        }
    }
}

} // namespace

FtpPlan PlanFtpPass(const gCommon& com) {
    const FtpTestPara& para = com.gFtpPara;
    FtpPlan plan;
    plan.host = szLocaleBytes(para.url);
    plan.user = szLocaleBytes(para.uid);
    plan.password = szLocaleBytes(para.pwd);
    plan.ipVersion = szLocaleBytes(para.szIPVersion);
    plan.mode = para.szTestMode;
    int64_t chunk = 32768;
    wxString fileName;
    if (para.szTestMode == "DL") {
        plan.direction = 1;
        chunk = para.lDLBufferSize;
        fileName =
            com.AutoTest ? para.dl_path : (para.dl_path.empty() ? wxString() : para.dl_path.Mid(1));
        plan.requested = para.dl_session;
    } else if (para.szTestMode == "UL") {
        plan.direction = 2;
        chunk = para.lULBufferSize;
        plan.requested = para.ul_session;
    }
    plan.file = szLocaleBytes(fileName);
    // Bounded here so that a broken parameter cannot start hundreds of
    // threads or allocate without limit.
    plan.count = std::min(plan.requested, kFtpMaxSessions);
    plan.chunk = FtpEffectiveChunk(chunk);
    // A line break in the login or file name would inject commands.
    plan.unsafe = FtpHasLineBreak(para.uid) || FtpHasLineBreak(para.pwd) ||
                  (plan.direction == 1 && FtpHasLineBreak(fileName));
    return plan;
}

uint8_t RunFtpPass(gCommon& com, const FtpHooks& hooks) {
    return RunFtpPlan(com, PlanFtpPass(com), hooks);
}

uint8_t RunFtpPlan(gCommon& com, const FtpPlan& plan, const FtpHooks& hooksIn) {
    FtpHooks hooks = hooksIn;
    if (!hooks.trace) {
        hooks.trace = [](const wxString& s) { gCommon::vSavelog(s); };
    }
    const auto& trace = hooks.trace;

    // Test state.
    if (hooks.enterTestState) {
        hooks.enterTestState();
    }
    InitFtpTest(com, plan.mode);

    if (plan.direction == 1) {
        trace("[ftp_test]UpdateProgress[DL,0]");
        if (hooks.updateProgress) {
            hooks.updateProgress(1, 0);
        }
    } else if (plan.direction == 2) {
        trace("[ftp_test]UpdateProgress[UL,0]");
        if (hooks.updateProgress) {
            hooks.updateProgress(0, 0);
        }
    }
    if (plan.requested > plan.count) {
        trace(wxString::Format("[ftp_test]session count %lld limited to %lld",
                               static_cast<long long>(plan.requested),
                               static_cast<long long>(plan.count)));
    }

    // Sessions, one loop each.
    const std::string port = "21";
    const int64_t count = plan.count;
    std::vector<std::unique_ptr<asynctcpclient>> sessions;
    auto pool = std::make_unique<AsioThreadPool>(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int64_t i = 0; i < count; ++i) {
        sessions.push_back(
            std::make_unique<asynctcpclient>(pool->getIoContext(), hooks.connectTimeoutSec, 32768));
        sessions.back()->traceSink = hooks.trace;
        sessions.back()->pConnected = &com.bFtpConnected;
        sessions.back()->ulLineTimeoutSec = hooks.lineTimeoutSec;
        sessions.back()->upload.ulUnsentFloor = hooks.unsentFloor;
        sessions.back()->upload.ulUnsentMs = hooks.unsentMs;
    }

    // Start the sessions.
    if (plan.unsafe) {
        trace("[ftp_test]login or file name holds a line break, sessions not started");
    }
    for (auto& s : sessions) {
        s->ulChunkSize = plan.chunk;
        if (plan.unsafe) {
            continue;
        }
        if (plan.direction == 1) {
            s->szFileName = plan.file;
            s->connect_session(plan.host, port, plan.ipVersion, plan.user, plan.password,
                               "download");
        } else if (plan.direction == 2) {
            s->connect_session(plan.host, port, plan.ipVersion, plan.user, plan.password, "upload");
        } else {
            trace("unexpected mode");
        }
    }

    WaitForConnection(com, hooks, plan.unsafe);

    uint8_t result = 0;
    if (com.bFtpConnected) {
        SampleUntilTheEnd(com, plan.direction, hooks, sessions);
        pool->stop();
        result = com.ucFtpResult;
    } else {
        // Not connected. A session may still connect after the wait; stop
        // them all so the join does not wait for their own deadlines.
        for (auto& s : sessions) {
            s->request_stop();
        }
        pool->stop();
        JudgeNoConnection(com, hooks, plan.ipVersion);
        result = com.ucFtpResult;
    }

    // Teardown, sessions first: their sockets live on the pool's loops.
    sessions.clear();
    pool.reset();
    return result;
}

} // namespace WEXA

// The run's steps know their window only through RunHost. A recording host
// runs a two-step toy sequence headless, and the worker lifetimes behave:
// counted while alive, nothing new once closing, waits bounded and cut short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flow/run_host.h"
#include "flow/workers.h"

namespace {

using namespace std::chrono_literals;

// Writes down every call a step makes; steps run on counted workers.
class RecordingHost : public WEXA::RunHost {
public:
    void UpdateProgress(int32_t mode, int32_t position) override {
        note("progress " + std::to_string(mode) + " " + std::to_string(position));
    }
    void DisableAllImgByEvent() override { note("hide"); }
    void vUpdateStatus() override { note("status"); }
    void showresult() override { note("result"); }
    void vShowSpeedData() override { note("speed"); }
    void CallMessageBox(wxString /*caption*/, wxString /*message*/) override { note("message"); }
    void vStateAnnounce() override { note("announce"); }
    void vStateVerFail() override { note("verfail"); }
    void vStateVerAlarm() override { note("veralarm"); }
    void vStateBulletin() override { note("bulletin"); }
    void vStateLicense() override { note("license"); }

    int32_t GetState() const override {
        std::lock_guard<std::mutex> lock(mtx);
        return state;
    }
    int32_t EnterState(int32_t s) override {
        int32_t left = 0;
        {
            std::lock_guard<std::mutex> lock(mtx);
            left = state;
            state = s;
        }
        note("state " + std::to_string(s));
        workers->vNotify();
        return left;
    }
    bool bWaitForState(int32_t s, std::chrono::milliseconds limit) override {
        return workers->bWaitUntil([this, s] { return GetState() == s; }, limit);
    }
    bool StartStep(const char* name, std::function<void()> body) override {
        // The step waits until its start is written down, so the log keeps
        // the order of the calls however the threads are scheduled.
        auto noted = std::make_shared<std::promise<void>>();
        std::shared_future<void> ready = noted->get_future().share();
        const bool started = workers->bStartDetached([ready, body = std::move(body)] {
            ready.wait();
            body();
        });
        note(std::string(started ? "start " : "refused ") + name);
        noted->set_value();
        return started;
    }
    bool bClosing() const override { return workers->bClosing(); }
    void show_error_and_exit(uint8_t code) override {
        note("error " + std::to_string(code));
        workers->vBeginClosing();
    }
    void GetSystemInfoByCmd() override {
        note("facts");
        // The main thread's collection, done at once.
        factsDone = true;
        workers->vNotify();
    }
    bool bWaitSystemInfoByCmd(std::chrono::milliseconds limit) override {
        return workers->bWaitUntil([this] { return factsDone.load(); }, limit);
    }
    void vShowConnecting() override { note("connecting"); }
    void vCloseApp() override { note("close"); }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mtx);
        return log;
    }

    std::shared_ptr<WEXA::Workers> workers = WEXA::Workers::create();

private:
    void note(const std::string& s) {
        std::lock_guard<std::mutex> lock(mtx);
        log.push_back(s);
    }
    mutable std::mutex mtx;
    std::vector<std::string> log;
    int32_t state = STATE_INITIAL;
    std::atomic<bool> factsDone{false};
};

// A toy of the run: the first step shows the configuration progress, asks
// for the facts, and starts the second step, which waits for the test
// screen and reports. Each step checks for a closing window first.
struct Probe {
    std::atomic<bool> waiting{false};
    std::atomic<int> waited{-1}; // -1 never waited, else the wait's result
    // Woken when the step starts waiting: the test's own wait for that.
    std::shared_ptr<WEXA::Workers> wake;
};

void ToySequence(WEXA::RunHost& host, Probe& probe) {
    host.StartStep("configure", [&host, &probe] {
        if (host.bClosing()) {
            return;
        }
        host.EnterState(STATE_TESTINIT);
        host.UpdateProgress(CONFIG, 0);
        host.GetSystemInfoByCmd();
        if (!host.bWaitSystemInfoByCmd(5s)) {
            host.show_error_and_exit(10);
            return;
        }
        host.UpdateProgress(CONFIG, 10);
        host.StartStep("measure", [&host, &probe] {
            if (host.bClosing()) {
                return;
            }
            probe.waiting = true;
            probe.wake->vNotify();
            probe.waited = host.bWaitForState(STATE_TEST, 5s) ? 1 : 0;
            if (probe.waited == 1) {
                host.DisableAllImgByEvent();
                host.showresult();
            }
        });
    });
}

TEST(RunHost, TwoStepSequenceRunsThroughTheHost) {
    RecordingHost host;
    Probe probe;
    probe.wake = host.workers;
    ToySequence(host, probe);
    // The second step waits for the screen a main thread would set.
    ASSERT_TRUE(host.workers->bWaitUntil([&] { return probe.waiting.load(); }, 5s));
    host.EnterState(STATE_TEST);
    ASSERT_TRUE(host.workers->bWaitIdle(5s));
    EXPECT_EQ(probe.waited, 1);
    const std::vector<std::string> expected = {"start configure", "state 11",      "progress 2 0",
                                               "facts",           "progress 2 10", "start measure",
                                               "state 5",         "hide",          "result"};
    EXPECT_EQ(host.calls(), expected);
}

TEST(RunHost, AClosingHostStartsNoStepAndEndsTheWaitingOne) {
    RecordingHost host;
    Probe probe;
    probe.wake = host.workers;
    ToySequence(host, probe);
    ASSERT_TRUE(host.workers->bWaitUntil([&] { return probe.waiting.load(); }, 5s));
    const auto begun = std::chrono::steady_clock::now();
    host.workers->vBeginClosing();
    ASSERT_TRUE(host.workers->bWaitIdle(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
    EXPECT_EQ(probe.waited, 0);
    EXPECT_FALSE(host.StartStep("late", [] { ADD_FAILURE() << "a late step ran"; }));
    EXPECT_EQ(host.calls().back(), "refused late");
}

TEST(Workers, CountsEachWorkerUntilItsBodyReturns) {
    auto w = WEXA::Workers::create();
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(w->bStartDetached([&gate] { std::lock_guard<std::mutex> l(gate); }));
    }
    // Counted from the start, scheduled or not.
    EXPECT_EQ(w->iLive(), 3);
    EXPECT_FALSE(w->bWaitIdle(50ms));
    hold.unlock();
    EXPECT_TRUE(w->bWaitIdle(5s));
    EXPECT_EQ(w->iLive(), 0);
    {
        WEXA::Workers::Guard g = w->guard();
        EXPECT_EQ(w->iLive(), 1);
    }
    EXPECT_EQ(w->iLive(), 0);
}

TEST(Workers, AWorkerOutlivingItsOwnerStillLeavesTheCount) {
    std::atomic<bool> go{false};
    std::atomic<bool> left{false};
    {
        auto w = WEXA::Workers::create();
        w->bStartDetached([&go, &left] {
            while (!go) {
                std::this_thread::yield();
            }
            left = true;
        });
    }
    // The owner's pointer is gone; the worker's guard keeps the count alive.
    go = true;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!left && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(left);
}

TEST(Workers, WaitsMeetTheirConditionTimeOutOrEndOnClosing) {
    struct Case {
        const char* name;
        bool setCondition;
        bool close;
        bool expected;
    };
    const Case cases[] = {
        {"condition met", true, false, true},
        {"limit passes", false, false, false},
        {"closing begins", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = WEXA::Workers::create();
        std::atomic<bool> flag{false};
        std::thread changer([&] {
            std::this_thread::sleep_for(50ms);
            if (c.setCondition) {
                flag = true;
                w->vNotify();
            }
            if (c.close) {
                w->vBeginClosing();
            }
        });
        const auto begun = std::chrono::steady_clock::now();
        const bool met =
            w->bWaitUntil([&] { return flag.load(); }, c.close || c.setCondition ? 10s : 300ms);
        const auto took = std::chrono::steady_clock::now() - begun;
        changer.join();
        EXPECT_EQ(met, c.expected);
        EXPECT_LT(took, 2s);
        if (!c.close && !c.setCondition) {
            EXPECT_GE(took, 300ms);
        }
    }
    auto closed = WEXA::Workers::create();
    closed->vBeginClosing();
    EXPECT_FALSE(closed->bWaitUntil([] { return true; }, 1s));
    EXPECT_FALSE(closed->bStartDetached([] {}));
    EXPECT_EQ(closed->iLive(), 0);
}

} // namespace

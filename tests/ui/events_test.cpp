// Events posted by worker threads reach the window's handlers on the main
// thread, complete and in order; identifiers and event types are distinct
// and made in their fixed order; nothing is queued to a window going away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "ui/post_gate.h"
#include "ui/velmar_3Dialog.h"
#include "ui_env.h"

using uitest::Pump;
using uitest::PumpUntil;

namespace {

// Copies what a handler was given, since the event object is gone once it has been served.
// mainThread is taken inside the handler and so tells where the event was served, not where it was
// posted.
struct Seen {
    wxEventType type;
    int32_t mode = 0;
    int32_t position = 0;
    bool mainThread = false;
    wxString caption, message, text;
};

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg = new velmar_3Dialog(nullptr, -1);
        dlg->Show();
        Pump(100);
        // Recorders bound after the window's own handlers run before them
        // and pass each event on.
        dlg->Bind(wxEVT_COMMAND_UPDATEPROGRESS, [this](MyUpdateProgressEvent& e) {
            seen.push_back({e.GetEventType(), e.iMode, e.iPosition, wxIsMainThread(), {}, {}, {}});
            e.Skip();
        });
        dlg->Bind(wxEVT_MY_MESSAGEBOX, [this](MyMessageBoxEvent& e) {
            seen.push_back(
                {e.GetEventType(), 0, 0, wxIsMainThread(), e.szCaption, e.szMessage, {}});
            e.Skip();
        });
        for (wxEventType t :
             {wxEventType(wxEVT_COMMAND_UPDATESTATUS), wxEventType(wxEVT_COMMAND_SHOWRESULT),
              wxEventType(wxEVT_COMMAND_SHOWSPEEDDATA), wxEventType(wxEVT_COMMAND_STATE_ANNOUNCE),
              wxEventType(wxEVT_COMMAND_STATE_VERFAIL), wxEventType(wxEVT_COMMAND_STATE_VERALARM),
              wxEventType(wxEVT_COMMAND_STATE_BULLETIN),
              wxEventType(wxEVT_COMMAND_STATE_LICENSE)}) {
            // One recorder serves eight event types, and the stored type tells them apart. The tag
            // gives Bind() the event class that a bare wxEventType value lacks.
            dlg->Bind(wxEventTypeTag<wxCommandEvent>(t), [this](wxCommandEvent& e) {
                seen.push_back({e.GetEventType(), 0, 0, wxIsMainThread(), {}, {}, e.GetString()});
                e.Skip();
            });
        }
        dlg->Bind(wxEVT_THREAD_DISABLEIMG, [this](wxThreadEvent& e) {
            seen.push_back({e.GetEventType(), 0, 0, wxIsMainThread(), {}, {}, e.GetString()});
            e.Skip();
        });
    }
    void TearDown() override {
        // The recorders hold `this`, so the window has to go while the fixture still exists;
        // Destroy() only schedules that, and the pump carries it out.
        dlg->Destroy();
        Pump(50);
    }

    uitest::ActiveNics nics{1};
    velmar_3Dialog* dlg = nullptr;
    std::vector<Seen> seen;
};

} // namespace

TEST_F(EventsTest, EveryPosterQueuesItsEventWithItsText) {
    uitest::StderrCapture capture;
    std::thread worker([this] {
        dlg->vUpdateStatus();
        dlg->showresult();
        dlg->vShowSpeedData();
        dlg->DisableAllImgByEvent();
        dlg->vStateAnnounce();
        dlg->vStateVerFail();
        dlg->vStateVerAlarm();
        dlg->vStateBulletin();
        dlg->vStateLicense();
    });
    // Joined before anything is pumped, so no poster may wait for the main thread, and all nine
    // events are in the queue before the first is served. The tenth, asked for by the handler of
    // showresult(), therefore comes behind vStateLicense.
    worker.join();
    // The result screen itself asks for the speed figures, last in the queue.
    ASSERT_TRUE(PumpUntil([this] { return seen.size() >= 10; }, 15000));
    const std::vector<std::pair<wxEventType, const char*>> expected = {
        {wxEVT_COMMAND_UPDATESTATUS, "vUpdateStatus"},
        {wxEVT_COMMAND_SHOWRESULT, "showresult"},
        {wxEVT_COMMAND_SHOWSPEEDDATA, "vShowSpeedData"},
        {wxEVT_THREAD_DISABLEIMG, "[DisableAllImgByEvent]"},
        {wxEVT_COMMAND_STATE_ANNOUNCE, "vStateAnnounce"},
        {wxEVT_COMMAND_STATE_VERFAIL, "vStateVerFail"},
        {wxEVT_COMMAND_STATE_VERALARM, "vStateVerAlarm"},
        {wxEVT_COMMAND_STATE_BULLETIN, "vStateBulletin"},
        {wxEVT_COMMAND_STATE_LICENSE, "vStateLicense"},
        {wxEVT_COMMAND_SHOWSPEEDDATA, "vShowSpeedData"},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].type, expected[i].first) << i;
        EXPECT_EQ(seen[i].text, expected[i].second) << i;
        EXPECT_TRUE(seen[i].mainThread) << i;
    }
    // The window's own handlers ran too, after the recorders.
    const std::string log = capture.Text();
    for (const char* name :
         {"[OnUpdateStatus] Main thread", "OnShowResult", "[OnShowSpeedData] Main thread",
          "[OnDisableAllImg]", "[OnStateAnnounce] Main thread"}) {
        EXPECT_NE(log.find(name), std::string::npos) << name;
    }
    // The state screens ran in turn: the copyright screen came last.
    EXPECT_EQ(dlg->GetState(), STATE_LICENSE);
    EXPECT_EQ(dlg->GetPrevState(), STATE_BULLETIN);
}

// Each thread sends its own number as the mode and 0 to 249 as the position, 1000 events in all.
// Threads may mix freely, but within one mode the positions must rise by one: (0,0) (2,0) (0,1) is
// fine, (0,1) before (0,0) is not.
TEST_F(EventsTest, ProgressFromManyThreadsArrivesOnTheMainThreadInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                dlg->UpdateProgress(t, i);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    ASSERT_TRUE(PumpUntil([this] { return seen.size() >= size_t(kThreads * kEach); }, 10000));
    ASSERT_EQ(seen.size(), size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const Seen& s : seen) {
        ASSERT_TRUE(s.mainThread);
        ASSERT_GE(s.mode, 0);
        ASSERT_LT(s.mode, kThreads);
        EXPECT_EQ(s.position, next[static_cast<size_t>(s.mode)]) << "mode " << s.mode;
        // Goes on from the position received rather than the one expected, so one gap gives one
        // failure: 0, 1, 3, 4 fails at 3 only.
        next[static_cast<size_t>(s.mode)] = s.position + 1;
    }
}

TEST_F(EventsTest, ConfigurationProgressZeroThenTenInThatOrder) {
    std::thread worker([this] {
        dlg->UpdateProgress(CONFIG, 0);
        dlg->UpdateProgress(CONFIG, 10);
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([this] { return seen.size() >= 2; }, 15000));
    EXPECT_EQ(seen[0].mode, CONFIG);
    EXPECT_EQ(seen[0].position, 0);
    EXPECT_EQ(seen[1].position, 10);
}

TEST_F(EventsTest, MessageBoxTextsSurviveTheirCaller) {
    uitest::MessageBoxRecorder boxes;
    std::thread worker([this] {
        // Both strings are freed on the worker before the main thread serves the event, so an
        // event that merely referred to them would read freed memory. The long message ends in
        // "end" to show that its tail arrives too.
        auto caption = std::make_unique<wxString>(L"標題 caption");
        auto message = std::make_unique<wxString>(wxString(L'訊', 5000) + "end");
        dlg->CallMessageBox(*caption, *message);
        caption.reset();
        message.reset();
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([this] { return !seen.empty(); }, 15000));
    EXPECT_EQ(seen[0].type, wxEVT_MY_MESSAGEBOX);
    EXPECT_EQ(seen[0].caption, wxString(L"標題 caption"));
    EXPECT_EQ(seen[0].message, wxString(L'訊', 5000) + "end");
    // The recorder sees the event first and the box follows from the window's own handler, so the
    // box needs a wait of its own.
    ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes.empty(); }, 15000));
    EXPECT_EQ(boxes.boxes[0].message, wxString(L'訊', 5000) + "end");
    // A clone of a queued event is a complete copy.
    MyMessageBoxEvent original(wxEVT_MY_MESSAGEBOX, 7, "c", "m");
    std::unique_ptr<wxEvent> copy(original.Clone());
    auto* typed = dynamic_cast<MyMessageBoxEvent*>(copy.get());
    // A Clone() inherited from a base class would give a base object and a null pointer here, so
    // this proves that the class has its own.
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->szCaption, "c");
    EXPECT_EQ(typed->szMessage, "m");
    EXPECT_EQ(typed->GetId(), 7);
    MyUpdateProgressEvent progress(wxEVT_COMMAND_UPDATEPROGRESS, 3);
    progress.iMode = DL;
    progress.iPosition = 55;
    std::unique_ptr<wxEvent> pcopy(progress.Clone());
    auto* ptyped = dynamic_cast<MyUpdateProgressEvent*>(pcopy.get());
    ASSERT_NE(ptyped, nullptr);
    EXPECT_EQ(ptyped->iMode, DL);
    EXPECT_EQ(ptyped->iPosition, 55);
}

TEST_F(EventsTest, AnEventPostedDuringAHandlerWaitsUntilItReturns) {
    std::vector<std::string> order;
    std::atomic<bool> inside{false};
    // Bound after the fixture's recorder and therefore run before it; Skip() at the end lets the
    // recorder and the window's handler follow.
    dlg->Bind(wxEVT_COMMAND_SHOWRESULT, [&](wxCommandEvent& e) {
        order.push_back("first begins");
        inside = true;
        // A worker posts while this handler still runs.
        std::thread([this] { dlg->vUpdateStatus(); }).join();
        // The main thread sleeps without pumping. If the worker's event were served at the post,
        // or on the worker, "second" would land between the two entries.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        order.push_back("first ends");
        e.Skip();
    });
    dlg->Bind(wxEVT_COMMAND_UPDATESTATUS, [&](wxCommandEvent& e) {
        order.push_back("second");
        e.Skip();
    });
    dlg->showresult();
    ASSERT_TRUE(PumpUntil([&] { return order.size() >= 3; }, 15000));
    EXPECT_EQ(order, (std::vector<std::string>{"first begins", "first ends", "second"}));
}

TEST_F(EventsTest, NothingIsQueuedOnceTheGateIsClosed) {
    uitest::MessageBoxRecorder boxes;
    velmar_ui_detail::vClosePostGate(dlg);
    std::thread worker([this] {
        dlg->UpdateProgress(UL, 1);
        dlg->vStateAnnounce();
        dlg->CallMessageBox("a", "b");
        EXPECT_FALSE(
            dlg->bQueueThread(wxEVT_THREAD_GETSYSTEMINFOBYCMD, -1, "[GetSystemInfoByCmd]"));
    });
    worker.join();
    Pump(200);
    EXPECT_TRUE(seen.empty());
    // Opening the gate again shows that the recorders still work, and the size of exactly 1 shows
    // that the refused events were dropped, not kept for later.
    velmar_ui_detail::vOpenPostGate(dlg);
    dlg->vStateAnnounce();
    EXPECT_TRUE(PumpUntil([this] { return seen.size() == 1; }, 15000));
}

// Workers that go on posting while the window closes must not reach it:
// once its gate is shut nothing more is queued, though they keep calling.
// The window itself outlives its workers (a call on a window being
// destroyed would be undefined, whatever the poster does), so it is deleted
// only after they have ended; events still in its queue go with it.
TEST(EventsLifetime, ClosingTheWindowWhileWorkersPost) {
    uitest::ActiveNics nics(1);
    auto* dlg = new velmar_3Dialog(nullptr, -1);
    dlg->Show();
    Pump(50);
    std::atomic<long> reached{0};
    // The workers post far faster than the screens can draw: handlers bound
    // later run first and stop the drawing, so the queue can drain.
    dlg->Bind(wxEVT_COMMAND_UPDATEPROGRESS, [&reached](MyUpdateProgressEvent&) { ++reached; });
    dlg->Bind(wxEVT_COMMAND_UPDATESTATUS, [](wxCommandEvent&) {});
    std::atomic<bool> stop{false};
    std::atomic<long> posted{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // The lambda refers to `stop` and `posted` on this stack frame, so every worker is joined
        // before the test returns.
        workers.emplace_back([dlg, &stop, &posted] {
            while (!stop) {
                dlg->UpdateProgress(DL, 5);
                dlg->vUpdateStatus();
                // Counts calls made, whether or not the gate let them through, so it goes on
                // rising after the gate is shut.
                ++posted;
                // Limits a worker to about 3300 rounds a second (1,000,000 / 300), two events
                // each.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    Pump(100);
    velmar_ui_detail::vClosePostGate(dlg);
    Pump(50); // what was queued before the gate shut is served
    // Taken after the queue was drained. The 150 ms that follow, with the workers still calling,
    // must raise `posted` and leave `reached` where it is.
    const long atClose = reached.load();
    const long postedAtClose = posted.load();
    Pump(150);
    stop = true;
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_GT(atClose, 0);
    EXPECT_GT(posted.load(), postedAtClose) << "the workers stopped posting early";
    EXPECT_EQ(reached.load(), atClose) << "an event reached the closed window";
    dlg->UpdateProgress(DL, 5);
    // Deleted at once rather than through Destroy(), so the pump after it runs with the window
    // already gone.
    delete dlg;
    Pump(100);
}

TEST(EventTypes, TwentyTwoTypesInTheirOrderAndFiveDistinctIdentifiers) {
    const wxEventType types[] = {
        wxEVT_COMMAND_UPDATEPROGRESS,
        wxEVT_COMMAND_STATE_ANNOUNCE,
        wxEVT_COMMAND_STATE_VERFAIL,
        wxEVT_COMMAND_STATE_VERALARM,
        wxEVT_COMMAND_UPDATESTATUS,
        wxEVT_COMMAND_SHOWSPEEDDATA,
        wxEVT_COMMAND_SHOWRESULT,
        wxEVT_THREAD_DISABLEIMG,
        wxEVT_THREAD_GETSYSTEMINFOBYCMD,
        wxEVT_COMMAND_STATE_BULLETIN,
        wxEVT_COMMAND_STATE_LICENSE,
        wxEVT_COMMAND_DNSRESOLVE_COMPLETED,
        wxEVT_MY_MESSAGEBOX,
        wxEVT_COMMAND_WMI_COMPLETED,
        wxEVT_COMMAND_MTRV4_TIMER,
        wxEVT_COMMAND_MTRV6_TIMER,
        wxEVT_COMMAND_ENDREPORT_TIMER,
        wxEVT_COMMAND_START_GAUGE_TIMER,
        wxEVT_COMMAND_STOP_GAUGE_TIMER,
        wxEVT_COMMAND_UPDATE_GAUGE,
        wxEVT_TRACEROUTE_V6_COMPLETED,
        wxEVT_TRACEROUTE_V4_COMPLETED,
    };
    // wxNewEventType() hands out rising numbers, so types made directly one after another differ
    // by 1. A type made in between, or two made in another order, fails here; for i = 1 the
    // message reads "type 2 not made right after 1".
    for (size_t i = 1; i < std::size(types); ++i) {
        EXPECT_EQ(types[i], types[i - 1] + 1) << "type " << i + 1 << " not made right after " << i;
    }
    const long ids[] = {
        velmar_3Dialog::ID_BITMAPBUTTON_ImgPrevious, velmar_3Dialog::ID_BITMAPBUTTON_ImgNext,
        velmar_3Dialog::ID_BITMAPBUTTON_ImgCancel, velmar_3Dialog::ID_BITMAPBUTTON_ImgReport,
        velmar_3Dialog::ID_BITMAPBUTTON_ImgCopyright};
    std::set<long> distinct(std::begin(ids), std::end(ids));
    EXPECT_EQ(distinct.size(), 5u);
    for (size_t i = 1; i < std::size(ids); ++i) {
        EXPECT_LT(ids[i - 1], ids[i]); // taken in this order
    }
    // An identifier asked for now must not repeat one the buttons already have, nor may theirs
    // fall in the range wxWidgets keeps for its standard identifiers.
    const long later = wxNewId();
    for (long id : ids) {
        EXPECT_NE(id, later);
        EXPECT_NE(id, wxID_ANY);
        EXPECT_FALSE(id >= wxID_LOWEST && id <= wxID_HIGHEST) << id;
    }
}

TEST(EventTypes, StatePairChangesTogether) {
    uitest::ActiveNics nics(1);
    auto* dlg = new velmar_3Dialog(nullptr, -1);
    dlg->SetStatePair(STATE_INITIAL, STATE_INITIAL);
    // EnterState() returns the state it leaves and makes that the previous one in the same step.
    EXPECT_EQ(dlg->EnterState(STATE_TEST), STATE_INITIAL);
    EXPECT_EQ(dlg->GetPrevState(), STATE_INITIAL);
    EXPECT_EQ(dlg->GetState(), STATE_TEST);
    // Many threads stepping the pair: each value entered is left exactly
    // once, so no two steps ever saw the same current state.
    std::vector<std::vector<int32_t>> lefts(4);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([dlg, &lefts, t] {
            for (int i = 0; i < 2000; ++i) {
                // The values never meet: thread 0 enters 10000 to 11999, thread 3 enters 40000 to
                // 41999.
                lefts[static_cast<size_t>(t)].push_back(dlg->EnterState(10000 * (t + 1) + i));
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    std::multiset<int32_t> all;
    for (const auto& v : lefts) {
        all.insert(v.begin(), v.end());
    }
    // The state entered last was left by nobody, so it is added by hand. That makes 8001 values:
    // STATE_TEST and the 8000 entered. Had two threads both left STATE_TEST, its count would be 2
    // and some entered value would be missing.
    all.insert(dlg->GetState());
    EXPECT_EQ(all.count(STATE_TEST), 1u);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(all.count(10000 * (t + 1) + i), 1u);
        }
    }
    delete dlg;
}

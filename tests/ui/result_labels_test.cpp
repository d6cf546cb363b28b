// The result labels given the longest texts a report reply can carry, timed
// on the real result screen under Xvfb: an event queued while the screen
// comes up is handled at once, the thread never works long between two turns
// of its event loop, and each label shows the start of its text.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "flow/display.h"
#include "ui/velmar_3Dialog.h"
#include "ui_env.h"

using uitest::Mapped;
using uitest::Pump;
using uitest::PumpUntil;

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double MsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

wxString Repeated(const wxString& unit, size_t chars) {
    wxString s;
    s.reserve(chars + unit.length());
    while (s.length() < chars) {
        s += unit;
    }
    s.Truncate(chars);
    return s;
}

// A reply value as long as the report's 8 MiB body allows, without a place
// to wrap: the most costly text to lay out.
constexpr size_t kHuge = 8300000;

// Half a second: the processor time of the longest stretch of work must
// stay well within it; the clock, which a loaded machine stretches, only
// far from the tens of seconds an unbounded label takes. Sanitizer builds
// run our side of it several times slower.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMAR_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VELMAR_SANITIZED_BUILD)
constexpr double kSlowBuild = 4;
#else
constexpr double kSlowBuild = 1;
#endif
constexpr double kLimitMs = 500;
constexpr double kCpuLimitMs = kLimitMs * 0.5 * kSlowBuild;
constexpr double kWallLimitMs = kLimitMs * 10;

class ResultLabelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        nics = std::make_unique<uitest::ActiveNics>(1);
        WEXA::gpCom->AutoTest = false;
        dlg = new velmar_3Dialog(nullptr, -1);
        dlg->Show();
        ASSERT_TRUE(PumpUntil([this] { return Mapped(dlg); }, 15000));
        Pump(200);
    }
    void TearDown() override {
        dlg->Destroy();
        Pump(50);
        nics.reset();
        WEXA::gpCom->gReport = WEXA::ReportInfo{};
    }
    std::unique_ptr<uitest::ActiveNics> nics;
    velmar_3Dialog* dlg = nullptr;
};

TEST_F(ResultLabelsTest, HugeReplyTextsInEveryLabelKeepTheWindowAnswering) {
    WEXA::ReportInfo& rep = WEXA::gpCom->gReport;
    rep = WEXA::ReportInfo{};
    const wxString serial = Repeated("AP0123456789ABCDEFX", kHuge);
    const wxString time = Repeated("2026/12/16", kHuge);
    const wxString isp = Repeated(wxString::FromUTF8("中華電信數據通信分公司"), kHuge);
    const wxString server = Repeated("ftpserverexample", kHuge);
    rep.stResult.flags = serial;
    rep.stResult.itime = time;
    rep.stResult.Reply_Isp = isp;
    rep.stResult.ftp_isp = server;
    rep.stResult.Result_Hide = 4;
    rep.bReportOK = true;

    // A timeout of the loop's default priority, the one of input events,
    // times the gaps between its turns.
    struct Probe {
        double wallMs = 0, cpuMs = 0;
        Clock::time_point last = Clock::now();
        double lastCpu = ThreadCpuMs();
    } probe;
    const guint source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 5,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Probe*>(data);
            const auto now = Clock::now();
            const double cpu = ThreadCpuMs();
            p->wallMs = std::max(p->wallMs, MsSince(p->last, now));
            p->cpuMs = std::max(p->cpuMs, cpu - p->lastCpu);
            p->last = now;
            p->lastCpu = cpu;
            return G_SOURCE_CONTINUE;
        },
        &probe, nullptr);

    // Events queued from another thread every 20 ms for two seconds from
    // the moment the screen's handler starts, as a click would be: the
    // longest wait of one until the window handles it.
    struct Answers {
        int handled = 0;
        double worstMs = 0;
    } answers;
    constexpr int kPosts = 100;
    uitest::StderrCapture capture;
    std::thread poster([this, &answers] {
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        while (dlg->GetState() != STATE_SHOWRESULT && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < kPosts; ++i) {
            const Clock::time_point sent = Clock::now();
            dlg->CallAfter([&answers, sent] {
                answers.worstMs = std::max(answers.worstMs, MsSince(sent, Clock::now()));
                ++answers.handled;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    dlg->showresult();
    const bool answered = PumpUntil([&] { return answers.handled == kPosts; }, 240000);
    poster.join();
    Pump(200);
    g_source_remove(source);
    std::printf("4 labels of %zu characters: a queued event waited at most %.0f ms; the thread "
                "worked at most %.0f ms on the clock, %.0f ms of processor time between two "
                "turns of its loop\n",
                kHuge, answers.worstMs, probe.wallMs, probe.cpuMs);
    std::fflush(stdout);

    ASSERT_TRUE(answered) << answers.handled << " of " << kPosts << " events handled";
    ASSERT_EQ(dlg->GetState(), STATE_SHOWRESULT);
    EXPECT_LT(answers.worstMs, kWallLimitMs);
    EXPECT_LT(probe.cpuMs, kCpuLimitMs);
    EXPECT_LT(probe.wallMs, kWallLimitMs);

    const std::string log = capture.Text();
    const struct {
        wxStaticText* label;
        const char* name;
        const wxString& text;
    } rows[] = {
        {dlg->labelResultSerial, "labelResultSerial", serial},
        {dlg->labelResultTime, "labelResultTime", time},
        {dlg->labelResultIsp, "labelResultIsp", isp},
        {dlg->labelResultServer, "labelResultServer", server},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.label->IsShown());
        const wxString shown = row.label->GetLabel();
        EXPECT_TRUE(shown == row.text.Left(WEXA::kLabelTextLimit))
            << shown.length() << " characters shown";
        const std::string line = "[OnShowResult]" + std::string(row.name) + " text of " +
                                 std::to_string(kHuge) + " characters cut to " +
                                 std::to_string(WEXA::kLabelTextLimit);
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST(ResultLabelsEnd, NoToolkitAssertions) {
    EXPECT_EQ(uitest::AssertionCount(), 0);
}

} // namespace

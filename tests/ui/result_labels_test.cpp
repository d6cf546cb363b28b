// The result labels given the longest texts a report reply can carry, timed
// on the real result screen under Xvfb: an event queued while the screen
// comes up is handled at once, the thread never works long between two turns
// of its event loop, and each label shows the start of its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "flow/display.h"
#include "ui/velmar_3Dialog.h"
#include "ui_env.h"

using uitest::Pump;
using uitest::PumpUntil;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

using uitest::Repeated;

// A reply value as long as the report's 8 MiB body allows, without a place
// to wrap: the most costly text to lay out.
constexpr size_t kHuge = 8300000;

// Half a second; sanitizer builds run our side of it several times slower.
constexpr double kCpuLimitMs = uitest::kHoldCpuLimitMs;
constexpr double kWallLimitMs = uitest::kHoldWallLimitMs;

class ResultLabelsTest : public uitest::WindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(uitest::WindowTest::SetUp());
        Pump(200);
    }
    void TearDown() override {
        uitest::WindowTest::TearDown();
        WEXA::gpCom->gReport = WEXA::ReportInfo{};
    }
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

    // How long the thread works between two turns of its event loop.
    uitest::LoopWatch watch;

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
    const uitest::Stretch probe = watch.Stop();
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

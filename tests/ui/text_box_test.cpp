// Portal texts that would hold the window's thread for minutes if shown as
// they came, timed into the real text box under Xvfb: the longest stretch
// the thread is busy, from the screen event until the box has laid the text
// out, stays far below half a second of processor time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "flow/display.h"
#include "ui/velmar_3Dialog.h"
#include "ui_env.h"

using uitest::Pump;
using uitest::PumpUntil;

namespace {

using uitest::Repeated;
using uitest::Stretch;

// The measured figures: about 40 ms of processor time and 80 to 150 ms on
// the clock with 40 jobs running on 8 cores.
constexpr double kCpuLimitMs = uitest::kHoldCpuLimitMs;
constexpr double kWallLimitMs = uitest::kHoldWallLimitMs;

class TextBoxTest : public uitest::WindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(uitest::WindowTest::SetUp());
        Pump(200);
    }
    void TearDown() override {
        uitest::WindowTest::TearDown();
        WEXA::gpCom->announcement.clear();
    }

    // Posts the bulletin screen with `text` and turns the event loop for
    // `ms` afterwards: the longest stretch of the thread meanwhile.
    Stretch ShowBulletin(const wxString& text, int ms) {
        WEXA::gpCom->announcement = text;
        uitest::LoopWatch watch;
        dlg->vStateBulletin();
        Pump(ms);
        return watch.Stop();
    }

    void CheckShown(size_t expectLength) {
        ASSERT_EQ(dlg->GetState(), STATE_BULLETIN);
        const wxString shown = dlg->MemoAnouncement->GetValue();
        EXPECT_EQ(shown.length(), expectLength);
        size_t longest = 0, run = 0;
        for (const wxUniChar c : shown) {
            run = c == '\n' ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest, WEXA::kShownLineLimit);
    }
};

void Report(const char* what, const Stretch& s) {
    std::printf("%s: the window waited at most %.0f ms on the clock, %.0f ms of processor time\n",
                what, s.wallMs, s.cpuMs);
    std::fflush(stdout);
}

// The line bound: a text at the cap of letters without a blank, the most
// costly kind measured to lay out, broken into lines at the bound.
TEST_F(TextBoxTest, TextAtTheCapInLinesAtTheBoundKeepsTheWindowAnswering) {
    const wxString letters = Repeated("abcdefghij", WEXA::kShownTextLimit);
    const WEXA::ShownText expect = WEXA::shown_text(letters);
    ASSERT_FALSE(expect.cut);
    const Stretch s = ShowBulletin(letters, 3000);
    Report("64 K letters, lines of the bound", s);
    CheckShown(expect.text.length());
    EXPECT_EQ(expect.breaks, WEXA::kShownTextLimit / WEXA::kShownLineLimit);
    EXPECT_LT(s.cpuMs, kCpuLimitMs);
    EXPECT_LT(s.wallMs, kWallLimitMs);
}

// The text bound: two million Chinese characters in one line, as an 8 MiB
// reply allows, show as their first 64 K in lines of the bound.
TEST_F(TextBoxTest, HugeUnbrokenChineseLineIsCutAndBrokenAndSaysSo) {
    const wxString huge = Repeated(wxString::FromUTF8("服務條款同意書與公告"), 2000000);
    uitest::StderrCapture capture;
    const Stretch s = ShowBulletin(huge, 3000);
    Report("2 M Chinese characters in one line", s);
    const WEXA::ShownText expect = WEXA::shown_text(huge);
    CheckShown(expect.text.length());
    EXPECT_EQ(dlg->MemoAnouncement->GetValue(), expect.text);
    const std::string log = capture.Text();
    EXPECT_NE(log.find("[OnStateBulletin]text of 2000000 characters cut to 65536"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[OnStateBulletin]32 line breaks added"), std::string::npos) << log;
    EXPECT_LT(s.cpuMs, kCpuLimitMs);
    EXPECT_LT(s.wallMs, kWallLimitMs);
}

// The agreement screen goes through the same shaping.
TEST_F(TextBoxTest, AgreementScreenShapesItsTextToo) {
    WEXA::gpCom->szAgreementShow = Repeated("x", 5000);
    dlg->vStateAnnounce();
    ASSERT_TRUE(PumpUntil([this] { return dlg->GetState() == STATE_ANNOUNCE; }, 5000));
    EXPECT_EQ(dlg->MemoAnouncement->GetValue(), WEXA::shown_text(Repeated("x", 5000)).text);
    WEXA::gpCom->szAgreementShow.clear();
}

TEST(TextBoxEnd, NoToolkitAssertions) {
    EXPECT_EQ(uitest::AssertionCount(), 0);
}

} // namespace

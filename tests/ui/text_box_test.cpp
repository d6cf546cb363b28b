// Portal texts that would hold the window's thread for minutes if shown as
// they came, timed into the real text box under Xvfb: the longest stretch
// the thread is busy, from the screen event until the box has laid the text
// out, stays far below half a second of processor time.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "flow/display.h"
#include "ui/velmar_3Dialog.h"
#include "ui_env.h"

#include <gtk/gtk.h>

using uitest::Pump;
using uitest::PumpUntil;

namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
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

struct Stretch {
    double wallMs = 0; // longest time between two turns of the event loop
    double cpuMs = 0;  // the most processor time the thread used in one
};

// The half second the window may be held, and the share of it the
// processor time of one stretch may take (measured: about 40 ms of
// processor time and 80 to 150 ms on the clock with 40 jobs running on 8
// cores). Processor time tells the cause; the clock only has to stay far
// from the many seconds an unshaped text takes, since a loaded machine
// stretches it. Sanitizer builds run our side of it several times slower.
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
    // `ms` afterwards. A timeout of the loop's default priority, the one of
    // input events, times the gaps between its turns: the longest is how
    // long a click would have waited.
    Stretch ShowBulletin(const wxString& text, int ms) {
        WEXA::gpCom->announcement = text;
        struct Probe {
            Stretch worst;
            std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
            double lastCpu = ThreadCpuMs();
        } probe;
        const guint source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, 5,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Probe*>(data);
                const auto now = std::chrono::steady_clock::now();
                const double cpu = ThreadCpuMs();
                p->worst.wallMs =
                    std::max(p->worst.wallMs,
                             std::chrono::duration<double, std::milli>(now - p->last).count());
                p->worst.cpuMs = std::max(p->worst.cpuMs, cpu - p->lastCpu);
                p->last = now;
                p->lastCpu = cpu;
                return G_SOURCE_CONTINUE;
            },
            &probe, nullptr);
        dlg->vStateBulletin();
        Pump(ms);
        g_source_remove(source);
        return probe.worst;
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

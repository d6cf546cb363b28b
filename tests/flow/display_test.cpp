// What the progress, result and button pictures show: speed figures over the
// unit and rounding boundaries, progress steps per mode, hint counts, result
// labels, the Result_Hide table and the hover table.
#include "flow/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "flow/portal_pretest.h"
#include "flow/run_states.h"
#include "support/trace_capture.h"

using namespace WEXA;

namespace {

// A figure as it reads on screen: four integer places (a blank for a hidden
// one), the point, two decimals.
std::string Shown(const SpeedFigure& f) {
    // The point goes in just before the first decimal place, and a negative digit marks a hidden
    // place. For 0.29 that gives three blanks, then "0.29": always seven characters, so the
    // expected strings must be padded to the same width.
    std::string s;
    for (int i = 0; i < kFigurePlaces; ++i) {
        if (i == kDecimal1) {
            s += '.';
        }
        const int d = f.digits[static_cast<size_t>(i)];
        s += d < 0 ? ' ' : static_cast<char>('0' + d);
    }
    return s;
}

const char* UnitName(SpeedUnit u) {
    switch (u) {
    case SpeedUnit::Kbps:
        return "kbps";
    case SpeedUnit::Mbps:
        return "Mbps";
    case SpeedUnit::Gbps:
        return "Gbps";
    }
    return "?";
}

double CRounded(double v) {
    // 512 bytes hold even the largest double, which prints as 309 integer digits, the point and
    // two decimals.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.02f", v);
    return std::strtod(buf, nullptr);
}

} // namespace

TEST(SpeedFigure, BoundariesRoundingAndCutting) {
    // The input and the stored value are both in kbit/s, whatever the unit. The stored value is
    // rounded to hundredths, while the shown digits are cut after the division into the unit:
    // 2999.99 is stored unchanged but reads 2.99 Mbps, not 3.00.
    struct Case {
        double kbps;
        double stored;
        const char* unit;
        const char* shown;
    };
    const Case cases[] = {
        {0, 0, "kbps", "   0.00"},
        {0.29, 0.29, "kbps", "   0.29"},
        {0.004, 0, "kbps", "   0.00"},
        {0.006, 0.01, "kbps", "   0.01"},
        {9.999, 10, "kbps", "  10.00"},
        {10.05, 10.05, "kbps", "  10.05"},
        {100, 100, "kbps", " 100.00"},
        {100.05, 100.05, "kbps", " 100.05"},
        {999.99, 999.99, "kbps", " 999.99"},
        {999.994, 999.99, "kbps", " 999.99"},
        // Rounding to hundredths pushes it over the unit boundary.
        {999.995, 1000, "Mbps", "   1.00"},
        {1000, 1000, "Mbps", "   1.00"},
        {1009.99, 1009.99, "Mbps", "   1.00"},
        {1010, 1010, "Mbps", "   1.01"},
        {1090, 1090, "Mbps", "   1.09"},
        {2999.99, 2999.99, "Mbps", "   2.99"},
        {7007, 7007, "Mbps", "   7.00"},
        {98765.4321, 98765.43, "Mbps", "  98.76"},
        {100000, 100000, "Mbps", " 100.00"},
        {105000, 105000, "Mbps", " 105.00"},
        {999999.99, 999999.99, "Mbps", " 999.99"},
        {999999.996, 1000000, "Gbps", "   1.00"},
        {1000000, 1000000, "Gbps", "   1.00"},
        {1234567.891, 1234567.89, "Gbps", "   1.23"},
        {1000000000, 1000000000, "Gbps", "1000.00"},
        {1002003004, 1002003004, "Gbps", "1002.00"},
        // Only the last four integer digits have places.
        {12345678901.23, 12345678901.23, "Gbps", "2345.67"},
        // A tiny negative value rounds to zero.
        {-0.001, 0, "kbps", "   0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kbps);
        const SpeedFigure f = speed_figure(c.kbps);
        // ASSERT leaves the whole test here, so the digits of a figure that cannot be drawn are
        // never compared.
        ASSERT_TRUE(f.drawable);
        EXPECT_DOUBLE_EQ(f.stored, c.stored);
        EXPECT_STREQ(UnitName(f.unit), c.unit);
        EXPECT_EQ(Shown(f), c.shown);
    }
}

TEST(SpeedFigure, UndrawableSpeedsAreNotNumbers) {
    // -0.01 survives the rounding to hundredths as a negative number and is refused, whereas
    // -0.001 in the table above rounds to zero and is drawn.
    for (double v :
         {-1.0, -0.01, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(speed_figure(v).drawable);
    }
    // The largest double still gives six digits, not an overflow.
    const SpeedFigure big = speed_figure(std::numeric_limits<double>::max());
    EXPECT_TRUE(big.drawable);
    EXPECT_EQ(big.unit, SpeedUnit::Gbps);
}

// Every value of hundredths up to 2000.00 kbit/s shows its own decimal
// digits: no floating-point step loses one (0.29 must not become 0.28).
TEST(SpeedFigure, EveryHundredthShowsItsOwnDigits) {
    // h counts hundredths of a kbit/s, so 200000 is 2000.00 and the run crosses the change from
    // kbps to Mbps at h = 100000.
    for (long h = 0; h <= 200000; ++h) {
        const double v = static_cast<double>(h) / 100.0;
        const SpeedFigure f = speed_figure(v);
        char want[32];
        // The expected text is built with integer arithmetic only, so it cannot suffer the
        // floating-point loss under test. The width of 4 pads with blanks just as Shown does: h =
        // 29 gives three blanks and "0.29".
        if (h < 100000) {
            std::snprintf(want, sizeof want, "%4ld.%02ld", h / 100, h % 100);
        } else {
            // Mbps: the kbit/s value divided by 1000, cut after two decimals.
            const long mh = h / 1000;
            // h = 100999 is 1009.99 kbit/s; mh becomes 100 and the text reads 1.00, the remainder
            // being dropped rather than rounded.
            std::snprintf(want, sizeof want, "%4ld.%02ld", mh / 100, mh % 100);
        }
        ASSERT_EQ(Shown(f), want) << "at " << h << " hundredths";
        ASSERT_EQ(f.unit, h < 100000 ? SpeedUnit::Kbps : SpeedUnit::Mbps);
    }
}

// The stored value is what "%.02f" and reading back give, in every range.
TEST(SpeedFigure, StoredValueMatchesPrintfRounding) {
    // The fixed seed makes each run test the same sequence. It must not be zero, because the shift
    // and exclusive-or steps below would then yield zero for ever.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The exponent runs from 0 to 11 and the fraction below stays under 1, so the values cover
        // zero up to just under 10^11 kbit/s.
        const double scale = std::pow(10.0, static_cast<double>(x % 12));
        const double v = static_cast<double>(x % 1000000007ull) / 1000000007.0 * scale;
        // This is exact equality, not a tolerance: one differing bit in the rounded double fails
        // the test.
        ASSERT_EQ(speed_rounded(v), CRounded(v)) << v;
        ASSERT_EQ(speed_figure(v).stored, CRounded(v)) << v;
    }
    // These sit on or next to a rounding tie. 0.125 and 0.375 are exact in binary, so they are
    // true ties; 2.675 is stored slightly below its decimal value and therefore rounds to 2.67.
    // Adding a half and cutting could get such cases wrong.
    for (double v : {0.125, 0.375, 2.675, 1.005, 999.995, 999999.995, 0.005, 0.015}) {
        EXPECT_EQ(speed_rounded(v), CRounded(v)) << v;
    }
}

TEST(ResultHide, TableAndValidity) {
    struct Case {
        // dlValid and ulValid say whether a row has a usable speed; dl and ul are the expected
        // answers of row_as_number.
        int64_t resultHide;
        bool dlValid, ulValid;
        bool dl, ul; // drawn as numbers
    };
    // The hide value is matched as a whole and not as bit flags: 1 hides the upload, 2 the
    // download, 3 both, and other values hide nothing, so 5 leaves both rows as numbers although
    // its lowest bit is set. An invalid speed loses its number whatever the hide value says.
    const Case cases[] = {
        {0, true, true, true, true},
        {1, true, true, true, false},
        {2, true, true, false, true},
        {3, true, true, false, false},
        {4, true, true, true, true},
        {5, true, true, true, true},
        {-1, true, true, true, true},
        {0, false, true, false, true},
        {0, true, false, true, false},
        {4, false, false, false, false},
        {1, false, true, false, false},
        {2, true, false, false, false},
        // Taken as a signed 32-bit number: only the low 32 bits count.
        {(int64_t{1} << 32) + 2, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resultHide);
        // One narrowed value serves both rows. For 2^32 + 2 the upper half is dropped and 2
        // remains, which hides the download.
        const int32_t hide = result_hide_value(c.resultHide);
        EXPECT_EQ(row_as_number(FigureRow::Download, hide, c.dlValid), c.dl);
        EXPECT_EQ(row_as_number(FigureRow::Upload, hide, c.ulValid), c.ul);
    }
    // All 32 low bits set read as -1 in the signed type, a value that hides nothing.
    EXPECT_EQ(result_hide_value(int64_t{0xFFFFFFFF}), -1);
    // A row without a number still has a unit, fixed by the row and not by a speed.
    EXPECT_EQ(dash_unit(FigureRow::Download), SpeedUnit::Mbps);
    EXPECT_EQ(dash_unit(FigureRow::Upload), SpeedUnit::Kbps);
}

TEST(Progress, PositionsInEveryModeWithTheEndCaptions) {
    using C = ProgressCaption;
    // shown is 64 bits wide because rounding to tens can leave the 32-bit range: 2147483647
    // becomes 2147483650.
    struct Case {
        int32_t mode, position;
        int64_t shown;
        int bar;
        C caption;
        const char* text;
    };
    const int32_t other = 7;
    // The shown value is the position plus 5, divided by 10 and multiplied by 10 again: 14 gives
    // 10 and 15 gives 20. The bar step is the same quotient, held at 10 at the top but not held at
    // the bottom, so -15 gives -1. The end captions for DL and UL start at 95, where the rounded
    // value reaches 100. CONFIG has no end caption, and an unknown mode leaves the caption alone
    // until position 100.
    const Case cases[] = {
        {DL, 0, 0, 0, C::Download, "0%"},
        {DL, 4, 0, 0, C::Download, "4%"},
        {DL, 5, 10, 1, C::Download, "5%"},
        {DL, 14, 10, 1, C::Download, "14%"},
        {DL, 15, 20, 2, C::Download, "15%"},
        {DL, 94, 90, 9, C::Download, "94%"},
        {DL, 95, 100, 10, C::DownloadEnd, "95%"},
        {DL, 99, 100, 10, C::DownloadEnd, "99%"},
        {DL, 100, 100, 10, C::DownloadEnd, "100%"},
        {DL, 250, 250, 10, C::DownloadEnd, "100%"},
        {UL, 0, 0, 0, C::Upload, "0%"},
        {UL, 14, 10, 1, C::Upload, "14%"},
        {UL, 94, 90, 9, C::Upload, "94%"},
        {UL, 95, 100, 10, C::UploadEnd, "95%"},
        {UL, 100, 100, 10, C::UploadEnd, "100%"},
        {CONFIG, 0, 0, 0, C::Configuration, "0%"},
        {CONFIG, 5, 10, 1, C::Configuration, "5%"},
        {CONFIG, 94, 90, 9, C::Configuration, "94%"},
        {CONFIG, 100, 100, 10, C::Configuration, "100%"},
        {other, 0, 0, 0, C::Unchanged, "0%"},
        {other, 50, 50, 5, C::Unchanged, "50%"},
        {other, 100, 100, 10, C::Configuration, "100%"},
        // Truncation towards zero: small negatives still show the empty bar.
        {DL, -3, 0, 0, C::Download, "-3%"},
        {DL, -15, -10, -1, C::Download, "-15%"},
        {DL, std::numeric_limits<int32_t>::max(), 2147483650, 10, C::DownloadEnd, "100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " position " << c.position);
        const ProgressStep s = progress_step(c.mode, c.position);
        EXPECT_EQ(s.shown, c.shown);
        EXPECT_EQ(s.barStep, c.bar);
        EXPECT_EQ(s.caption, c.caption);
        // The text carries the raw position, not the rounded one, and stops at 100%: position 4
        // reads "4%" beside an empty bar, and 250 reads "100%".
        EXPECT_EQ(s.progressText, wxString(c.text));
        // Only an exact zero counts as the start; -3 also shows the empty bar but is not one.
        EXPECT_EQ(s.atStart, c.position == 0);
    }
}

TEST(Progress, TipPanelOnlyAtPositionZero) {
    EXPECT_EQ(progress_step(CONFIG, 0).tip, TipPanel::Configuration);
    EXPECT_EQ(progress_step(DL, 0).tip, TipPanel::Download);
    EXPECT_EQ(progress_step(UL, 0).tip, TipPanel::Upload);
    EXPECT_EQ(progress_step(3, 0).tip, TipPanel::None);
    EXPECT_EQ(progress_step(-1, 0).tip, TipPanel::None);
    // Position 4 still rounds to an empty bar, yet its tip is gone: the tip follows the raw
    // position and not the bar step.
    for (int32_t p : {1, 4, 50, 100}) {
        EXPECT_EQ(progress_step(DL, p).tip, TipPanel::None) << p;
    }
}

TEST(HintCount, Counts) {
    // -1 in tens or ones means that the place has no digit, which differs from a digit 0: 7 has no
    // tens digit, while 10 has a real 0 in the ones.
    struct Case {
        int64_t cntenv;
        bool panel;
        int tens, ones;
    };
    // Zero and negative counts show no panel. Counts above 99 are held at 99, since there are only
    // two places; the two 64-bit extremes check that neither end wraps.
    const Case cases[] = {
        {0, false, -1, -1},
        {-5, false, -1, -1},
        {std::numeric_limits<int64_t>::min(), false, -1, -1},
        {1, true, -1, 1},
        {7, true, -1, 7},
        {10, true, 1, 0},
        {42, true, 4, 2},
        {90, true, 9, 0},
        {99, true, 9, 9},
        {100, true, 9, 9},
        {1000, true, 9, 9},
        {std::numeric_limits<int64_t>::max(), true, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cntenv);
        const HintCount h = hint_count(c.cntenv);
        EXPECT_EQ(h.panel, c.panel);
        EXPECT_EQ(h.tens, c.tens);
        EXPECT_EQ(h.ones, c.ones);
    }
}

TEST(ResultLabels, Rules) {
    std::tm now{};
    // std::tm counts years from 1900 and months from 0, so these fields mean 2026/01/02 03:04:05,
    // the text expected where the reply has no test time.
    now.tm_year = 126;
    now.tm_mon = 0;
    now.tm_mday = 2;
    now.tm_hour = 3;
    now.tm_min = 4;
    now.tm_sec = 5;
    // A length of exactly 29 makes result_labels replace a non-empty WHOIS name with a fixed
    // provider name. The serials one shorter and one longer prove that neighbouring lengths keep
    // the WHOIS name.
    const wxString serial29(wxString('A', 29));
    const wxString serial28(wxString('A', 28));
    const wxString serial30(wxString('A', 30));
    struct Case {
        const char* name;
        wxString flags, itime, replyIsp, ftpIsp, userIsp;
        LabelText serial, time, isp, server;
    };
    // A label that gets no text differs from one set to an empty text: with an empty serial the
    // serial and time labels are set to "", while the server label stays unset.
    const LabelText unset{};
    auto set = [](const wxString& t) { return LabelText{true, t}; };
    // A provider in the reply wins over the other sources, even with an empty serial. Without a
    // serial the WHOIS name, the test time and the FTP name are all ignored. With a serial, an
    // empty FTP name falls back to the default server text.
    const std::vector<Case> cases = {
        {"29-character serial, provider from WHOIS", serial29, "2026/01/01 10:00:00", "", "",
         "HiNet", set(serial29), set("2026/01/01 10:00:00"), set("Zendro"), set("Zendro FTP")},
        {"28 characters", serial28, "t", "", "ftp.example", "HiNet", set(serial28), set("t"),
         set("HiNet"), set("ftp.example")},
        {"30 characters", serial30, "t", "", "", "HiNet", set(serial30), set("t"), set("HiNet"),
         set("Zendro FTP")},
        {"reply names the provider", serial29, "t", "Seednet", "", "HiNet", set(serial29), set("t"),
         set("Seednet"), set("Zendro FTP")},
        {"no test time: the local time", "S1", "", "", "", "", set("S1"),
         set("2026/01/02 03:04:05"), unset, set("Zendro FTP")},
        {"empty serial", "", "2026/01/01 10:00:00", "", "ftp.example", "HiNet", set(""), set(""),
         unset, unset},
        {"empty serial, reply provider", "", "", "Seednet", "", "HiNet", set(""), set(""),
         set("Seednet"), unset},
        {"no WHOIS name", serial29, "t", "", "", "", set(serial29), set("t"), unset,
         set("Zendro FTP")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportResult r;
        r.flags = c.flags;
        r.itime = c.itime;
        r.Reply_Isp = c.replyIsp;
        r.ftp_isp = c.ftpIsp;
        const ResultLabels l = result_labels(r, c.userIsp, now);
        for (const auto& [got, want] : {std::pair{l.serial, c.serial}, std::pair{l.time, c.time},
                                        std::pair{l.isp, c.isp}, std::pair{l.server, c.server}}) {
            EXPECT_EQ(got.set, want.set);
            EXPECT_EQ(got.text, want.text);
        }
    }
    // The choice of background depends on the serial alone: an empty one selects the picture
    // without captions.
    EXPECT_TRUE(result_background_with_captions("S1"));
    EXPECT_FALSE(result_background_with_captions(""));
}

// Reply values and the WHOIS name go into the labels whole up to the bound
// and are cut there, at a character, with a trace line naming the label.
TEST(ResultLabels, TextsOverTheBoundAreCutAtACharacterAndTraced) {
    const std::tm now{};
    const size_t n = kLabelTextLimit;
    // Each pass decodes the UTF-8 unit afresh, so count means repetitions of the unit; for a unit
    // of one character it is also the length in characters, however many bytes that character
    // takes.
    auto rep = [](const char* unit, size_t count) {
        wxString s;
        for (size_t i = 0; i < count; ++i) {
            s += wxString::FromUTF8(unit);
        }
        return s;
    };
    using Field = wxString ReportResult::*;
    using Label = LabelText ResultLabels::*;
    // The member pointers let one loop feed any reply field and check any label. A null field
    // sends the input through the WHOIS argument instead.
    struct Case {
        const char* name;
        Field field; // nullptr: the WHOIS name
        Label label;
        wxString in, want;
        const char* traced; // the label the trace line names, or nullptr
    };
    // 13 characters repeated 1000 times. The length must exceed the bound by at least one, or the
    // rows meant to be over it would not be cut.
    const wxString letters = rep("AP0123456789X", 1000);
    // The bound is inclusive and counts characters, not bytes: n Chinese characters pass whole
    // although they take 3n bytes in UTF-8. In the mixed row, n - 1 letters leave room for exactly
    // one Chinese character.
    const std::vector<Case> cases = {
        {"real serial stays exact", &ReportResult::flags, &ResultLabels::serial, "AP-0A1B2C3D4E5-X",
         "AP-0A1B2C3D4E5-X", nullptr},
        {"serial at the bound", &ReportResult::flags, &ResultLabels::serial, letters.Left(n),
         letters.Left(n), nullptr},
        {"serial one over", &ReportResult::flags, &ResultLabels::serial, letters.Left(n + 1),
         letters.Left(n), "labelResultSerial"},
        {"real time stays exact", &ReportResult::itime, &ResultLabels::time, "2026/12/16 13:00:00",
         "2026/12/16 13:00:00", nullptr},
        {"long time", &ReportResult::itime, &ResultLabels::time, letters, letters.Left(n),
         "labelResultTime"},
        {"Chinese provider at the bound", &ReportResult::Reply_Isp, &ResultLabels::isp,
         rep("中", n), rep("中", n), nullptr},
        {"Chinese provider over", &ReportResult::Reply_Isp, &ResultLabels::isp, rep("中", 3 * n),
         rep("中", n), "labelResultIsp"},
        {"cut just before a three-byte character", &ReportResult::Reply_Isp, &ResultLabels::isp,
         rep("a", n - 1) + rep("中文", 10), rep("a", n - 1) + rep("中", 1), "labelResultIsp"},
        {"four-byte characters", &ReportResult::Reply_Isp, &ResultLabels::isp,
         rep("\xF0\x9F\x93\xB6", n + 1), rep("\xF0\x9F\x93\xB6", n), "labelResultIsp"},
        {"WHOIS name over", nullptr, &ResultLabels::isp, letters, letters.Left(n),
         "labelResultIsp"},
        {"server at the bound", &ReportResult::ftp_isp, &ResultLabels::server, rep("伺", n),
         rep("伺", n), nullptr},
        {"server over", &ReportResult::ftp_isp, &ResultLabels::server, letters, letters.Left(n),
         "labelResultServer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportResult r;
        // A serial is needed for the provider and server rows: with an empty one the WHOIS name
        // would be ignored and the server label left unset. The rows that test the serial
        // overwrite it.
        r.flags = "S1";
        wxString userIsp = "HiNet";
        if (c.field != nullptr) {
            r.*c.field = c.in;
        } else {
            userIsp = c.in;
        }
        // The capture has to exist before result_labels runs, because the trace line is written
        // during that call.
        vtest::TraceCapture log;
        const ResultLabels l = result_labels(r, userIsp, now);
        const LabelText& got = l.*c.label;
        EXPECT_TRUE(got.set);
        EXPECT_EQ(got.text, c.want);
        // Whole characters: the UTF-8 form reads back as the same text.
        EXPECT_EQ(wxString::FromUTF8(got.text.utf8_str()), c.want);
        if (c.traced == nullptr) {
            EXPECT_EQ(log.count("cut to"), 0) << log.all();
        } else {
            EXPECT_TRUE(log.has("[OnShowResult]" + std::string(c.traced) + " text of " +
                                std::to_string(c.in.length()) + " characters cut to " +
                                std::to_string(n)))
                << log.all();
            // Exactly one line shows that only the label under test was cut and that the others
            // passed whole.
            EXPECT_EQ(log.count("cut to"), 1) << log.all();
        }
    }
}

TEST(ResultLabels, ReportButton) {
    // Only an empty text or exactly "NULL" in capitals hides the button; a shorter, longer or
    // lower-case form counts as an address.
    EXPECT_FALSE(report_button_shown(""));
    EXPECT_FALSE(report_button_shown("NULL"));
    EXPECT_TRUE(report_button_shown("NULLX"));
    EXPECT_TRUE(report_button_shown("NUL"));
    EXPECT_TRUE(report_button_shown("null"));
    EXPECT_TRUE(report_button_shown("http://speedtest.zendro.example/report?id=1"));
}

TEST(Hover, EveryRowOfTheTable) {
    using B = ImageButton;
    using F = ButtonFamily;
    struct Row {
        B button;
        int32_t state;
        F family;
    };
    // Only pairs with a hover picture are listed. The loops below try 5 buttons in 15 states, 75
    // pairs, and the 59 that are not among these 16 rows must give None. A new hover picture
    // therefore needs a row here.
    const std::vector<Row> rows = {
        {B::Previous, 2, F::Continue},   {B::Previous, 4, F::Setup}, {B::Next, 1, F::Download},
        {B::Next, 2, F::Download},       {B::Next, 4, F::Agree},     {B::Next, 6, F::TestAgain},
        {B::Next, 8, F::Continue},       {B::Cancel, 1, F::Cancel},  {B::Cancel, 2, F::Cancel},
        {B::Cancel, 4, F::Cancel},       {B::Cancel, 8, F::Cancel},  {B::Cancel, 5, F::Quit},
        {B::Cancel, 6, F::Quit},         {B::Cancel, 10, F::Back},   {B::Report, 6, F::Report},
        {B::Copyright, 4, F::Copyright},
    };
    // The range includes -1 and runs past the highest state in the table, so unlisted values are
    // checked too.
    const std::vector<int32_t> states = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    for (B b : {B::Previous, B::Next, B::Cancel, B::Report, B::Copyright}) {
        for (int32_t s : states) {
            F want = F::None;
            for (const Row& r : rows) {
                if (r.button == b && r.state == s) {
                    want = r.family;
                }
            }
            EXPECT_EQ(hover_family(b, s), want)
                << "button " << static_cast<int>(b) << " state " << s;
        }
    }
}

// ---- Portal texts in the text box ----

struct ShapeCase {
    const char* name;
    const wchar_t* in;
    const wchar_t* out;
    // Counts only the line feeds that were inserted, not those already in the input.
    size_t breaks;
};

// In "abcdef gh" the blank is the seventh character, inside the last quarter, so the line ends
// after it and the blank stays on the first line. In "ab cdefghi" the blank comes too early and
// the line is split hard after eight characters. A carriage return or paragraph separator restarts
// the count just as a line feed does.
TEST(ShownText, LongLinesBreakAtTheBoundPreferringALateBlank) {
    // Bound 8: a blank in the last quarter (two places) takes the break.
    const ShapeCase cases[] = {
        {"short lines", L"abc\ndef", L"abc\ndef", 0},
        {"exactly the bound", L"abcdefgh", L"abcdefgh", 0},
        {"one over", L"abcdefghi", L"abcdefgh\ni", 1},
        {"late blank", L"abcdef gh", L"abcdef \ngh", 1},
        {"early blank", L"ab cdefghi", L"ab cdefg\nhi", 1},
        {"ideographic space", L"\u670d\u52d9\u689d\u6b3e\u540c\u610f\u3000\u66f8\u7d04",
         L"\u670d\u52d9\u689d\u6b3e\u540c\u610f\u3000\n\u66f8\u7d04", 1},
        {"three bounds", L"aaaaaaaaaaaaaaaaaaaaaaaa", L"aaaaaaaa\naaaaaaaa\naaaaaaaa", 2},
        {"each line end resets", L"aaaaaaa\naaaaaaa\raaaaaaa\u2029aaaaaaa",
         L"aaaaaaa\naaaaaaa\raaaaaaa\u2029aaaaaaa", 0},
        {"line feed at the bound", L"aaaaaaaa\nbbbbbbbbb", L"aaaaaaaa\nbbbbbbbb\nb", 1},
        {"blank found in an earlier line ignored", L"a \nbbbbbbbbbb", L"a \nbbbbbbbb\nbb", 1},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The total bound of 100 is far above these inputs, so only the line bound of 8 acts and
        // cut must stay false.
        const ShownText s = shown_text(wxString(c.in), 8, 100);
        EXPECT_EQ(s.text, wxString(c.out));
        EXPECT_EQ(s.breaks, c.breaks);
        EXPECT_FALSE(s.cut);
        EXPECT_EQ(s.received, wxString(c.in).length());
    }
}

TEST(ShownText, TheWholeTextIsCutAtItsBound) {
    // Here the line bound is out of reach and only the total bound of 10 acts: the first 10 of 16
    // characters remain, while received still reports 16.
    const ShownText s = shown_text(wxString(L"0123456789abcdef"), 100, 10);
    EXPECT_TRUE(s.cut);
    EXPECT_EQ(s.received, 16u);
    EXPECT_EQ(s.text, "0123456789");
    EXPECT_EQ(s.breaks, 0u);
}

TEST(ShownText, AHugeUnbrokenChineseLineStaysWithinBothBounds) {
    // What an 8 MiB body could hold: two million characters, no blank.
    const wxString unit = wxString::FromUTF8("服務條款同意書");
    wxString huge;
    huge.reserve(2000000 + unit.length());
    // The unit has 7 characters, so the loop ends at 2000005, the first multiple of 7 not below
    // two million. The extra unit in the reserve covers that overshoot.
    while (huge.length() < 2000000) {
        huge += unit;
    }
    // Without explicit bounds the call uses the defaults, which the checks below name as
    // kShownLineLimit and kShownTextLimit.
    const ShownText s = shown_text(huge);
    EXPECT_TRUE(s.cut);
    EXPECT_EQ(s.received, huge.length());
    size_t longest = 0, run = 0, feeds = 0;
    for (const wxUniChar c : s.text) {
        if (c == '\n') {
            ++feeds;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    // Equality holds because the text has no blank: no line can end early, so the longest one
    // fills the bound exactly.
    EXPECT_EQ(longest, kShownLineLimit);
    EXPECT_EQ(feeds, s.breaks);
    // A break is added only when another character follows a full line, hence the minus one. With
    // a line bound of 8 and 24 characters, (24 - 1) / 8 gives 2 breaks, where 24 / 8 would give 3.
    EXPECT_EQ(s.breaks, (kShownTextLimit - 1) / kShownLineLimit);
    // Nothing but the line feeds was added, and the text is the start of
    // what was received.
    wxString back = s.text;
    back.Replace("\n", "");
    // Inserted line feeds do not count against the text bound: with them removed, the full
    // kShownTextLimit characters remain.
    EXPECT_EQ(back, huge.Left(kShownTextLimit));
}

TEST(ShownText, TheBuiltInAgreementShowsUnchanged) {
    const wxString agreement = built_in_agreement();
    const ShownText s = shown_text(agreement);
    // This holds only while the agreement as a whole and each of its lines fit the default bounds;
    // a longer line added to that text fails here.
    EXPECT_EQ(s.text, agreement);
    EXPECT_EQ(s.breaks, 0u);
    EXPECT_FALSE(s.cut);
}

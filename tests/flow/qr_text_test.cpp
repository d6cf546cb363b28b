// The QR text of the result, its scrambled form and the squares of the
// symbol. Scrambled vectors come from qr_vectors.py.
#include "flow/qr_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "gCommon.h"
#include "tracelog.h"
#include "velmar_settings.h"

using namespace WEXA;

namespace {

// Checks the chain that turns a finished measurement into a QR symbol: the result fields are
// joined into a text, a text is scrambled to hex digits and back, and a text is encoded into a
// list of pixel squares. ExpectFinders rebuilds pixel positions from qrGeometry and looks them up
// in the list that qrSymbol returns. The locale call sits in a static initializer, so it has run
// before gtest starts the first test.
const bool kLocaleReady = (vInitLocale(), true);

class RecordLog : public wxLog {
public:
    std::vector<wxString> lines;

protected:
    // Overriding this level of wxLog stores the bare message, without the time stamp the default
    // formatting adds, which is what lets the last test match on the start of a line.
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
        lines.push_back(msg);
    }
};

TEST(QrText, FieldsJoinedWithSpeedsToTwoDecimals) {
    struct Case {
        const char* serial;
        const char* time;
        double dl, ul;
        const char* text;
    } const cases[] = {
        {"AP-20211203001-X", "2021/4/15 15:04:05", 51234.56, 10345.0,
         "AP-20211203001-X;2021/4/15 15:04:05;51234.56;10345.00"},
        {"S", "T", 0.0, 0.0, "S;T;0.00;0.00"},
        // An automatic run sends no report: two empty fields first.
        {"", "", 12.346, 0.004, ";;12.35;0.00"},
        {"s", "t", 99999.999, 1.5, "s;t;100000.00;1.50"},
    };
    // The speeds are rounded, not cut: 12.346 gives 12.35 and 0.004 gives 0.00, while 99999.999
    // carries over into a sixth digit as 100000.00.
    for (const Case& c : cases) {
        EXPECT_EQ(szQrText(wxString::FromUTF8(c.serial), wxString::FromUTF8(c.time), c.dl, c.ul),
                  wxString::FromUTF8(c.text));
    }
}

TEST(QrText, ReadsTheShownResult) {
    const auto record = std::make_unique<gCommon>();
    gCommon& com = *record;
    com.gReport.stResult.flags = "AP-77777777777-X";
    com.gReport.stResult.itime = "2026/12/16 13:00:00";
    com.gReport.stResultV4.flags = "not this one";
    com.DL_FTP_speed = 93012.5;
    com.UL_FTP_speed = 40960;
    EXPECT_EQ(szQrText(com), "AP-77777777777-X;2026/12/16 13:00:00;93012.50;40960.00");
}

TEST(QrText, ScrambledWithTheBuiltInKey) {
    if (std::strcmp(VELMAR_QR_XOR_KEY, "Qr8vLm3K") != 0) {
        GTEST_SKIP() << "vectors are for the default key; rerun qr_vectors.py with "
                     << VELMAR_QR_XOR_KEY;
    }
    struct Case {
        const char* text;
        const char* scrambled;
    } const cases[] = {
        {"A;", "10720376"},
        {"AP-20211203001-X;2021/4/15 15:04:05;51234.56;10345.00",
         "10726876616d014b61720a767d6d024b637208767f6d034b61720976616d6b4b6a720a767c6d014b607217767"
         "86d1c4b60720d766c6d"
         "024b647202767c6d074b6b720876796d084b647209767e6d004b65721676796d054b6a7209767c6d004b65720"
         "d76626d034b6172"},
        {";;0.00;0.00", "6a7203767c6d1d4b61720876776d034b7f7208767c6d"},
        {"測速", "7d1c27e6"},
    };
    // Scrambling gives four hex digits per character, so the two characters of "A;" and the two
    // Chinese ones both give eight.
    for (const Case& c : cases) {
        const wxString text = wxString::FromUTF8(c.text);
        EXPECT_EQ(szScrambleQrText(text), c.scrambled) << c.text;
        EXPECT_EQ(szUnscrambleQrText(c.scrambled), text) << c.text;
    }
}

TEST(QrText, UnscrambleUndoesScrambleAndRefusesBrokenForms) {
    for (const char* t : {"", "x", "AP-1;t;0.00;0.00", "上午 09:05:00;測速軟體"}) {
        const wxString text = wxString::FromUTF8(t);
        const wxString scrambled = szScrambleQrText(text);
        EXPECT_EQ(scrambled.length(), 4 * text.length());
        EXPECT_EQ(szUnscrambleQrText(scrambled), text) << t;
    }
    // Three and five digits are not a multiple of four; the other two have the right length but
    // hold a character that is no hex digit. One bad place empties the whole result, the good
    // leading character included.
    for (const char* broken : {"107", "10720", "1072037g", "1072 376"}) {
        EXPECT_EQ(szUnscrambleQrText(broken), "") << broken;
    }
}

TEST(QrText, GeometryForModuleCounts) {
    struct Case {
        int modules;
        double cell;
        int side;
    } const cases[] = {
        {21, 200.0 / 22, 10}, {25, 200.0 / 26, 8},   {37, 200.0 / 38, 5},
        {57, 200.0 / 58, 3},  {101, 200.0 / 102, 2}, {177, 200.0 / 178, 1},
        {1, 100.0, 110},      {0, 100.0, 110},       {-5, 100.0, 110},
    };
    for (const Case& c : cases) {
        // The cell is 200 / (modules + 1), and the expected sides match 1.1 cells cut to a whole
        // number: 25 modules give 7.69, then 8.46, then 8. Counts below 1 are treated as 1, which
        // keeps the divisor at 2 or more.
        const QrGeometry g = qrGeometry(c.modules);
        EXPECT_DOUBLE_EQ(g.dCell, c.cell) << c.modules;
        EXPECT_EQ(g.iSide, c.side) << c.modules;
    }
}

// The three finder patterns sit in the corners of every symbol: their outer
// rings are dark, the ring inside them light.
void ExpectFinders(const QrSymbol& s) {
    const QrGeometry g = qrGeometry(s.iModules);
    // A module's pixel corner is its index plus one, times the cell, truncated after the
    // multiplication. With 21 modules the cell is 9.09, so module 0 starts at 9 and module 20 at
    // 190. The match is exact, so rounding in another order would miss squares.
    auto dark = [&](int x, int y) {
        const QrSquare q{static_cast<int>((x + 1) * g.dCell), static_cast<int>((y + 1) * g.dCell),
                         g.iSide};
        return std::find(s.squares.begin(), s.squares.end(), q) != s.squares.end();
    };
    const int n = s.iModules;
    for (auto [ox, oy] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}}) {
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(dark(ox + i, oy) && dark(ox + i, oy + 6) && dark(ox, oy + i) &&
                        dark(ox + 6, oy + i));
        }
        for (int i = 1; i < 6; ++i) {
            EXPECT_FALSE(dark(ox + i, oy + 1) || dark(ox + i, oy + 5));
        }
        EXPECT_TRUE(dark(ox + 3, oy + 3));
    }
}

TEST(QrText, SymbolSquaresSpanAbout200PixelsFromOneCellIn) {
    struct Case {
        std::string text;
        int modules;
    } const cases[] = {
        {"", 21},
        {std::string(17, 'a'), 21}, // the most bytes version 1 holds at LOW
        {std::string(18, 'a'), 25},
        {std::string(224, 'f'), 53},   // a scrambled QR text of 56 characters
        {std::string(2953, 'f'), 177}, // the largest symbol, full
    };
    const auto record = std::make_unique<gCommon>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        const QrSymbol s = qrSymbol(*record, wxString::FromUTF8(c.text.c_str(), c.text.size()));
        ASSERT_EQ(s.iModules, c.modules);
        const QrGeometry g = qrGeometry(c.modules);
        ASSERT_FALSE(s.squares.empty());
        for (const QrSquare& q : s.squares) {
            EXPECT_EQ(q.side, g.iSide);
            // The lower bound keeps one cell free at the left and top, the upper one is the corner
            // of the last module: for 177 modules of 1.12 pixels, 1 to 198.
            EXPECT_GE(q.x, static_cast<int>(g.dCell));
            EXPECT_GE(q.y, static_cast<int>(g.dCell));
            EXPECT_LE(q.x, static_cast<int>(c.modules * g.dCell));
            EXPECT_LE(q.y, static_cast<int>(c.modules * g.dCell));
        }
        ExpectFinders(s);
    }
}

TEST(QrText, TooLongForTheLargestSymbolDrawsNothingAndSaysSo) {
    const auto record = std::make_unique<gCommon>();
    RecordLog log;
    wxLog* const old = wxLog::SetActiveTarget(&log);
    const QrSymbol s = qrSymbol(*record, wxString(std::string(2954, 'f')));
    const QrSymbol longest = qrSymbol(*record, wxString(std::string(2953, 'f')));
    // The log lives on this stack frame, so the former target must be back before a failed
    // assertion can leave the test early.
    wxLog::SetActiveTarget(old);
    EXPECT_EQ(s.iModules, 0);
    EXPECT_TRUE(s.squares.empty());
    EXPECT_EQ(longest.iModules, 177);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].StartsWith("[render] no QR symbol for a text of 2954 bytes"))
        << log.lines[0];
}

} // namespace

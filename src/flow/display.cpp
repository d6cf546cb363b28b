/*
 * Decides what the screens show and returns it as plain values, so the drawing code has no rules
 * of its own. Speeds become decimal text first, and their unit and digits are cut from that text.
 * Progress positions, report fields and button states are mapped to pictures, captions and labels,
 * while portal texts are bounded in length and broken into lines. The functions keep no state
 * between calls; the one side effect is a trace line when a label is cut.
 */
#include "flow/display.h"

#include "flow/run_states.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace WEXA {

namespace {

// "%.02f" of the value, independent of the C locale. The largest double has
// 309 integer digits.
std::string two_decimals(double v) {
    // Sign, 309 integer digits, point and two decimals make 313 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

} // namespace

// Rounds by writing the value with two decimals and reading that text back, so 1.006 gives 1.01.
// Infinities and NaN come back unchanged, because their text has no decimals to round.
double speed_rounded(double kbps) {
    if (!std::isfinite(kbps)) {
        return kbps;
    }
    const std::string text = two_decimals(kbps);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    return back;
}

// Works on characters, not on divided doubles. 12345.678 becomes "12345.68", then the hundredths
// "1234568"; five integer digits mean Mbps, so the last three are dropped. The remaining "1234" is
// padded to "001234" and shows as 12.34. The unit is chosen after rounding: 999.999 becomes
// "1000.00" and shows as 1.00 Mbps.
SpeedFigure speed_figure(double kbps) {
    SpeedFigure f;
    if (!std::isfinite(kbps)) {
        return f;
    }
    std::string text = two_decimals(kbps);
    f.stored = speed_rounded(kbps);
    // A negative speed returns with its rounded value stored but not drawable. Negative zero is
    // not below 0, so it passes on to the sign removal.
    if (f.stored < 0) {
        return f;
    }
    // A tiny negative value rounds to "-0.00": that is zero.
    if (!text.empty() && text.front() == '-') {
        text.erase(0, 1);
    }
    const size_t point = text.find('.');
    // The digit arithmetic below relies on exactly two characters after the point.
    if (point == std::string::npos || text.size() != point + 3) {
        return f;
    }
    const std::string_view whole(text.data(), point);
    // The rounded value in hundredths, as its decimal digits.
    std::string hundredths = std::string(whole) + text.substr(point + 1);
    // The unit change divides by 1000 or 1,000,000 and cuts after the second
    // decimal: on the digits, that drops the last three or six.
    if (whole.size() >= 7) {
        f.unit = SpeedUnit::Gbps;
        hundredths.resize(hundredths.size() - 6);
    } else if (whole.size() >= 4) {
        f.unit = SpeedUnit::Mbps;
        hundredths.resize(hundredths.size() - 3);
    } else {
        f.unit = SpeedUnit::Kbps;
    }
    // Four integer places (the last four digits of the integer part) and two
    // decimals.
    if (hundredths.size() < kFigurePlaces) {
        hundredths.insert(0, kFigurePlaces - hundredths.size(), '0');
    }
    // Padding guarantees at least six digits here. Beyond 9999.99 Gbps the higher digits fall
    // away, so 12345 Gbps would show as 2345.00.
    const std::string_view last(hundredths.data() + hundredths.size() - kFigurePlaces,
                                kFigurePlaces);
    for (int i = 0; i < kFigurePlaces; ++i) {
        f.digits[static_cast<size_t>(i)] = last[static_cast<size_t>(i)] - '0';
    }
    // Leading zeros of the integer places are hidden; the ones digit always
    // shows.
    for (int i = kThousands; i < kOnes; ++i) {
        // Stops at the first nonzero digit, so zeros inside a number stay visible: 105 keeps its
        // middle zero.
        if (f.digits[static_cast<size_t>(i)] != 0) {
            break;
        }
        f.digits[static_cast<size_t>(i)] = -1;
    }
    f.drawable = true;
    return f;
}

// Higher bits are dropped, so 4294967299 (2 to the 32nd, plus 3) reads as 3 and hides both rows.
int32_t result_hide_value(int64_t resultHide) {
    // Taken as a signed 32-bit number: the low 32 bits.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(resultHide)));
}

// Values other than 1, 2 and 3 hide neither row, which leaves the validity flag to decide.
bool row_as_number(FigureRow row, int32_t resultHide, bool valid) {
    if (!valid || resultHide == 3) {
        return false;
    }
    return row == FigureRow::Download ? resultHide != 2 : resultHide != 1;
}

SpeedUnit dash_unit(FigureRow row) {
    return row == FigureRow::Download ? SpeedUnit::Mbps : SpeedUnit::Kbps;
}

// The tip depends on the exact position, the bar on the rounded one: positions 1 to 4 still load
// the empty bar but set no tip. Position 94 rounds to 90, while 95 rounds to 100 and gives the
// full bar and end caption although the text still says "95%".
ProgressStep progress_step(int32_t mode, int32_t position) {
    ProgressStep s;
    s.atStart = position == 0;
    if (s.atStart) {
        switch (mode) {
        case CONFIG:
            s.tip = TipPanel::Configuration;
            break;
        case DL:
            s.tip = TipPanel::Download;
            break;
        case UL:
            s.tip = TipPanel::Upload;
            break;
        default:
            break;
        }
    }
    s.progressText = position <= 99 ? wxString::Format("%d%%", position) : wxString("100%");
    // In 64 bits, so that the largest positions do not overflow.
    s.shown = (static_cast<int64_t>(position) + 5) / 10 * 10;
    // At the full bar an unknown mode gets the configuration caption; below it, an unknown mode
    // leaves the caption unchanged.
    if (s.shown >= 100) {
        s.barStep = 10;
        s.caption = mode == DL   ? ProgressCaption::DownloadEnd
                    : mode == UL ? ProgressCaption::UploadEnd
                                 : ProgressCaption::Configuration;
        return s;
    }
    // Division truncates toward zero, so positions from -14 to -1 still round to 0 and load the
    // empty bar; -15 is the first to give no picture.
    s.barStep = s.shown >= 0 ? static_cast<int>(s.shown / 10) : -1;
    switch (mode) {
    case CONFIG:
        s.caption = ProgressCaption::Configuration;
        break;
    case DL:
        s.caption = ProgressCaption::Download;
        break;
    case UL:
        s.caption = ProgressCaption::Upload;
        break;
    default:
        s.caption = ProgressCaption::Unchanged;
        break;
    }
    return s;
}

// 7 gives a hidden tens digit and 7, 40 gives 4 and 0, and 100 or more gives 9 and 9.
HintCount hint_count(int64_t cntenv) {
    HintCount h;
    if (cntenv <= 0) {
        return h;
    }
    h.panel = true;
    if (cntenv >= 100) {
        h.tens = 9;
        h.ones = 9;
        return h;
    }
    const int n = static_cast<int>(cntenv);
    h.tens = n / 10 == 0 ? -1 : n / 10;
    h.ones = n % 10;
    return h;
}

namespace {

// The label's text, cut to the bound. wxString holds whole code points, so
// a cut never splits a character.
LabelText bounded_label(const wxString& text, const char* label) {
    if (text.length() <= kLabelTextLimit) {
        return {true, text};
    }
    gCommon::vSavelog(wxString::Format("[OnShowResult]%s text of %zu characters cut to %zu", label,
                                       text.length(), kLabelTextLimit));
    return {true, text.Left(kLabelTextLimit)};
}

} // namespace

// The serial steers the other labels. Without one, the serial and time labels are set to empty
// text, the server label stays unset, and the provider shows only if the reply named it. A
// provider in the reply wins over the user's own.
ResultLabels result_labels(const ReportResult& result, const wxString& userIsp,
                           const std::tm& now) {
    ResultLabels l;
    const bool serial = !result.flags.empty();
    l.serial = serial ? bounded_label(result.flags, "labelResultSerial") : LabelText{true, {}};
    if (!serial) {
        l.time = {true, wxString()};
    } else if (!result.itime.empty()) {
        l.time = bounded_label(result.itime, "labelResultTime");
    } else {
        // std::tm counts years from 1900 and months from 0, hence the two additions.
        l.time = {true, wxString::Format("%04d/%02d/%02d %02d:%02d:%02d", now.tm_year + 1900,
                                         now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                                         now.tm_sec)};
    }
    if (!result.Reply_Isp.empty()) {
        l.isp = bounded_label(result.Reply_Isp, "labelResultIsp");
    } else if (!userIsp.empty() && serial) {
        // A 29-character serial comes from the provider's own test servers.
        l.isp = result.flags.length() == 29 ? LabelText{true, "Zendro"}
                                            : bounded_label(userIsp, "labelResultIsp");
    }
    if (serial) {
        l.server = result.ftp_isp.empty() ? LabelText{true, "Zendro FTP"}
                                          : bounded_label(result.ftp_isp, "labelResultServer");
    }
    return l;
}

// The comparison is case-sensitive, so "null" would still show the button.
bool report_button_shown(const wxString& resultUrl) {
    return !resultUrl.empty() && resultUrl != "NULL";
}

bool result_background_with_captions(const wxString& flags) {
    return !flags.empty();
}

// A button and state pair without a case of its own leaves the switch and reaches the final None.
ButtonFamily hover_family(ImageButton button, int32_t state) {
    switch (button) {
    case ImageButton::Previous:
        if (state == STATE_VERALARM) {
            return ButtonFamily::Continue;
        }
        if (state == STATE_ANNOUNCE) {
            return ButtonFamily::Setup;
        }
        break;
    case ImageButton::Next:
        switch (state) {
        case STATE_VERFAIL:
        case STATE_VERALARM:
            return ButtonFamily::Download;
        case STATE_ANNOUNCE:
            return ButtonFamily::Agree;
        case STATE_SHOWRESULT:
            return ButtonFamily::TestAgain;
        case STATE_BULLETIN:
            return ButtonFamily::Continue;
        default:
            break;
        }
        break;
    case ImageButton::Cancel:
        switch (state) {
        case STATE_VERFAIL:
        case STATE_VERALARM:
        case STATE_ANNOUNCE:
        case STATE_BULLETIN:
            return ButtonFamily::Cancel;
        case STATE_TEST:
        case STATE_SHOWRESULT:
            return ButtonFamily::Quit;
        case STATE_LICENSE:
            return ButtonFamily::Back;
        default:
            break;
        }
        break;
    case ImageButton::Report:
        if (state == STATE_SHOWRESULT) {
            return ButtonFamily::Report;
        }
        break;
    case ImageButton::Copyright:
        if (state == STATE_ANNOUNCE) {
            return ButtonFamily::Copyright;
        }
        break;
    }
    return ButtonFamily::None;
}

// Copies character by character and breaks a line only when one more character would overfill it.
// With a limit of 8, "aaaaaa bbbbb" fills up at "aaaaaa b"; the blank lies within the last 8 / 4 =
// 2 characters, so the feed goes after it and the lines are "aaaaaa " and "bbbbb".
ShownText shown_text(const wxString& text, size_t lineLimit, size_t textLimit) {
    ShownText out;
    out.received = text.length();
    const size_t take = std::min(out.received, textLimit);
    out.cut = take < out.received;
    // A zero limit means no line breaking, and returning here also keeps it out of the division
    // below.
    if (lineLimit == 0) {
        out.text = text.Left(take);
        return out;
    }
    std::wstring shown;
    // Only an estimate: breaks placed after blanks make shorter lines and may need more feeds, and
    // the string then grows.
    shown.reserve(take + take / lineLimit + 1);
    // Start of the current line in `shown`, and the place just after its
    // last blank (npos: none yet).
    size_t lineStart = 0;
    size_t afterBlank = std::wstring::npos;
    for (size_t i = 0; i < take; ++i) {
        const wchar_t c = static_cast<wchar_t>(text[i].GetValue());
        // The text box starts a new line at each of these.
        const bool lineEnd = c == L'\n' || c == L'\r' || c == L'\u2029';
        // A line end is exempt, so a line of exactly the limit followed by its own line feed gets
        // no second one.
        if (!lineEnd && shown.size() - lineStart == lineLimit) {
            size_t at = shown.size();
            if (afterBlank != std::wstring::npos && at - afterBlank <= lineLimit / 4) {
                at = afterBlank;
            }
            shown.insert(at, 1, L'\n');
            ++out.breaks;
            lineStart = at + 1;
            // Characters carried to the new line all came after the last blank, so it starts
            // without one.
            afterBlank = std::wstring::npos;
        }
        shown.push_back(c);
        if (lineEnd) {
            lineStart = shown.size();
            afterBlank = std::wstring::npos;
        } else if (c == L' ' || c == L'\t' || c == L'\u3000') {
            afterBlank = shown.size();
        }
    }
    out.text = wxString(shown);
    return out;
}

} // namespace WEXA

// What the progress, result and button pictures show, decided without a
// display: the window's handlers only load, place, show and hide what these
// functions return.
#pragma once

#include <wx/string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "gCommon.h"

namespace WEXA {

// ---- Speed figures ----

enum class SpeedUnit { Kbps, Mbps, Gbps };

// The places of a figure row, left to right.
enum FigurePlace : int {
    kThousands = 0,
    kHundreds,
    kTens,
    kOnes,
    kDecimal1,
    kDecimal2,
    kFigurePlaces
};

struct SpeedFigure {
    // False for a speed that cannot be drawn as a number (not a number,
    // infinite or negative): the row is drawn as dashes then.
    bool drawable = false;
    // The speed rounded to two decimals ("%.02f" read back), the value the
    // settings record keeps.
    double stored = 0;
    SpeedUnit unit = SpeedUnit::Kbps;
    // Digits 0 to 9 per place; a hidden place (a leading zero) has -1.
    std::array<int, kFigurePlaces> digits{};
};

// The speed (kbit/s) rounded to two decimals as "%.02f" rounds it.
double speed_rounded(double kbps);

// The figure of a speed in kbit/s: rounded to hundredths first, then the unit
// (Gbps from 1,000,000, Mbps from 1000) and the shown value cut, not rounded,
// after its second decimal. Digits come from the decimal text of the rounded
// value, so no floating-point division can change one.
SpeedFigure speed_figure(double kbps);

enum class FigureRow { Download, Upload };

// The 32-bit copy of the report's Result_Hide that the figures read.
int32_t result_hide_value(int64_t resultHide);

// Whether a row is drawn as a number: its validity flag is set and
// Result_Hide does not hide it (2 and 3 hide the download row, 1 and 3 the
// upload row).
bool row_as_number(FigureRow row, int32_t resultHide, bool valid);

// The unit picture of a row drawn as dashes: Mbps for the download row,
// kbps for the upload row.
SpeedUnit dash_unit(FigureRow row);

// ---- Progress ----

enum class TipPanel { None, Configuration, Download, Upload };
enum class ProgressCaption { Unchanged, Configuration, Download, DownloadEnd, Upload, UploadEnd };

struct ProgressStep {
    // Position 0: the phase's tip panel, the empty bar and 0 %.
    bool atStart = false;
    TipPanel tip = TipPanel::None;
    // The position as the trace shows it: "N%" up to 99, "100%" above.
    wxString progressText;
    // The position rounded to tens ((position + 5) / 10 x 10, truncating).
    int64_t shown = 0;
    // Bar and percent picture to load: 0 (empty) to 10 (full), or -1 for
    // none (a negative rounded position).
    int barStep = -1;
    ProgressCaption caption = ProgressCaption::Unchanged;
};

ProgressStep progress_step(int32_t mode, int32_t position);

// ---- Result screen ----

struct HintCount {
    bool panel = false; // the hint panel is shown
    int tens = -1;      // digit for ImgHintTens, -1: hidden
    int ones = -1;      // digit for ImgHintOnes, -1: not shown
};

// The count on the hint panel: nothing for 0 or less, the count for 1 to 99
// (no leading zero), 99 for anything larger.
HintCount hint_count(int64_t cntenv);

// The most characters of a text put into a result label, far above any real
// serial, time or provider name. A label lays out all of its text on the
// window's thread, however little of it fits: four reply values of 8 M
// characters held the window for two minutes.
inline constexpr size_t kLabelTextLimit = 256;

struct LabelText {
    bool set = false; // false: the label is not set and stays hidden
    wxString text;
};

struct ResultLabels {
    LabelText serial, time, isp, server;
};

// The four labels of the result screen. `now` is the local time used when
// the report gave no test time. A text longer than kLabelTextLimit is cut
// to its first kLabelTextLimit characters, with a trace line naming the
// label.
ResultLabels result_labels(const ReportResult& result, const wxString& userIsp, const std::tm& now);

// A report address other than empty and "NULL" shows the Report button.
bool report_button_shown(const wxString& resultUrl);

// The result background with the caption box for the labels is shown when
// the report gave a test serial.
bool result_background_with_captions(const wxString& flags);

// ---- Hover pictures of the image buttons ----

enum class ImageButton { Previous, Next, Cancel, Report, Copyright };
enum class ButtonFamily {
    None,
    Cancel,
    Quit,
    Back,
    Continue,
    Download,
    Agree,
    TestAgain,
    Report,
    Setup,
    Copyright
};

// The picture family a button shows in a state; None: the picture stays.
ButtonFamily hover_family(ImageButton button, int32_t state);

// ---- Portal texts in the text box ----

// The text box lays out each line as a whole, in time that grows with the
// square of a line's length when the line offers no place to wrap (one long
// word, a run of combining marks), on the window's thread. Lines longer than
// this are broken: measured under Xvfb, a text at the cap made of such lines
// keeps the thread busy about 60 ms at a time, where lines of 4000 take twice
// that and one line of 16,000 letters 0.3 s.
inline constexpr size_t kShownLineLimit = 2000;
// The most characters of a portal text shown, far above any real agreement
// or bulletin.
inline constexpr size_t kShownTextLimit = 65536;

struct ShownText {
    wxString text;
    size_t received = 0; // characters of the text given
    bool cut = false;    // characters beyond kShownTextLimit were dropped
    size_t breaks = 0;   // line feeds added
};

// The text as the text box shows it: at most `textLimit` of its characters,
// and a line feed after every `lineLimit` characters of a longer line, put
// after the line's last blank when one lies in the last quarter of those.
// A text within both bounds comes back unchanged.
ShownText shown_text(const wxString& text, size_t lineLimit = kShownLineLimit,
                     size_t textLimit = kShownTextLimit);

} // namespace WEXA

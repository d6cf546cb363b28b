// The main window under Xvfb: frame, fixed layout read back from the screen,
// stacking on every screen, the hiding rule, and the error exit at start-up.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flow/run_work.h"
#include "ui/velmar_3Dialog.h"
#include "ui_env.h"
#include "wexa_codec.h"
#include "wexa_tables.h"
#include "x11_shot.h"

using uitest::Mapped;
using uitest::Pump;
using uitest::PumpUntil;

namespace {

using Getter = wxWindow* (*)(velmar_3Dialog&);

struct Place {
    const char* name;
    Getter get;
    int x, y, w, h;
    enum Kind { Picture, Button, Anim, Label, Text } kind;
};

#define ROW(m, x, y, w, h, k)                                                                      \
    {                                                                                              \
#m, [](velmar_3Dialog & d) -> wxWindow* { return d.m; }, x, y, w, h, Place::k              \
    }

// The layout as the window must show it after AssignPosition.
const Place kLayout[] = {
    ROW(ImgBackground, 0, 0, 520, 420, Picture),
    ROW(MemoAnouncement, 17, 56, 490, 280, Text),
    ROW(ImgAppLogo, 0, 0, 180, 50, Picture),
    ROW(ImgBrandLogo, 10, 375, 135, 41, Picture),
    ROW(labelVersion, 240, 160, -1, -1, Label),
    ROW(ImgPrevious, 190, 375, 91, 41, Button),
    ROW(ImgNext, 310, 375, 100, 41, Button),
    ROW(ImgCancel, 420, 375, 97, 41, Button),
    ROW(ImgCopyright, 400, 350, 114, 25, Button),
    ROW(AnimLoading, 101, 172, 57, 57, Anim),
    ROW(ImgTitle, 0, 56, 520, 49, Picture),
    ROW(ImgConnecting, 152, 180, 284, 41, Picture),
    ROW(AnimTesting, 213, 180, 105, 105, Anim),
    ROW(ImgProgressCaption, 15, 320, 193, 25, Picture),
    ROW(ImgProgressBar, 15, 340, 482, 33, Picture),
    ROW(ImgProgressPercent, 440, 320, 59, 33, Picture),
    ROW(ImgAnalysis, 152, 123, 241, 40, Picture),
    ROW(ImgDownlink, 0, 56, 256, 26, Picture),
    ROW(ImgDLDigit1000, 24, 88, 34, 55, Picture),
    ROW(ImgDLDigit100, 59, 88, 34, 55, Picture),
    ROW(ImgDLDigit10, 94, 88, 34, 55, Picture),
    ROW(ImgDLDigit1, 129, 88, 34, 55, Picture),
    ROW(ImgDLPoint, 164, 128, 17, 14, Picture),
    ROW(ImgDLDecimal1, 179, 88, 34, 55, Picture),
    ROW(ImgDLDecimal2, 214, 88, 34, 55, Picture),
    ROW(ImgDLUnit, 260, 118, 75, 32, Picture),
    ROW(ImgUplink, 0, 160, 200, 26, Picture),
    ROW(ImgULDigit1000, 24, 192, 34, 55, Picture),
    ROW(ImgULDigit100, 59, 192, 34, 55, Picture),
    ROW(ImgULDigit10, 94, 192, 34, 55, Picture),
    ROW(ImgULDigit1, 129, 192, 34, 55, Picture),
    ROW(ImgULPoint, 164, 232, 17, 15, Picture),
    ROW(ImgULDecimal1, 179, 192, 34, 55, Picture),
    ROW(ImgULDecimal2, 214, 192, 34, 55, Picture),
    ROW(ImgULUnit, 260, 224, 75, 32, Picture),
    ROW(ImgReport, 94, 286, 200, 32, Button),
    ROW(ImgNotice, 0, 0, 303, 282, Picture),
    ROW(ImgHintPanel, 0, 0, 250, 79, Picture),
    ROW(ImgHintOnes, 80, 253, 7, 11, Picture),
    ROW(ImgHintTens, 71, 253, 7, 11, Picture),
    ROW(ImgDownloadPage, 72, 146, 169, 82, Picture),
    ROW(labelResultTime, 84, 347, 321, 17, Label),
    ROW(labelResultSerial, 84, 362, 359, 24, Label),
    ROW(labelResultIsp, 84, 377, 149, 24, Label),
    ROW(labelResultServer, 84, 390, 150, 25, Label),
};

// A distinct, easily told colour per index.
wxColour Colour(size_t i) {
    return wxColour(static_cast<unsigned char>(30 + (i * 37) % 200),
                    static_cast<unsigned char>(250 - (i * 53) % 200),
                    static_cast<unsigned char>(20 + (i * 91) % 210));
}

uint32_t Rgb(const wxColour& c) {
    return (uint32_t(c.Red()) << 16) | (uint32_t(c.Green()) << 8) | c.Blue();
}

wxBitmap Solid(int w, int h, const wxColour& c) {
    wxImage img(w, h);
    img.SetRGB(wxRect(0, 0, w, h), c.Red(), c.Green(), c.Blue());
    return wxBitmap(img);
}

// Puts a picture of the given size into a picture, button or animation.
void Load(wxWindow* w, Place::Kind kind, const wxBitmap& bmp) {
    switch (kind) {
    case Place::Picture:
        static_cast<wxStaticBitmap*>(w)->SetBitmap(bmp);
        break;
    case Place::Button:
        static_cast<wxBitmapButton*>(w)->SetBitmapLabel(bmp);
        break;
    case Place::Anim:
        // A stopped animation shows its inactive picture.
        static_cast<wxAnimationCtrl*>(w)->Stop();
        static_cast<wxAnimationCtrl*>(w)->SetAnimation(wxNullAnimation);
        static_cast<wxAnimationCtrl*>(w)->SetInactiveBitmap(bmp);
        break;
    default:
        break;
    }
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        WEXA::gpCom->AutoTest = false;
        dlg = new velmar_3Dialog(nullptr, -1);
        dlg->Show();
        ASSERT_TRUE(PumpUntil([this] { return Mapped(dlg); }, 15000));
        Pump(100);
    }
    void TearDown() override {
        dlg->Destroy();
        Pump(50);
    }

    uitest::ActiveNics nics{1};

    // The client area once drawing has settled (two equal reads in a row),
    // so a busy machine does not catch GTK half-way.
    uitest::Shot Shot() {
        dlg->Refresh();
        dlg->Update();
        Pump(60);
        const wxPoint origin = dlg->ClientToScreen(wxPoint(0, 0));
        uitest::Shot last = uitest::TakeShot(origin.x, origin.y, 520, 420);
        for (int i = 0; i < 30; ++i) {
            Pump(40);
            uitest::Shot now = uitest::TakeShot(origin.x, origin.y, 520, 420);
            if (now.rgb == last.rgb) {
                return now;
            }
            last = std::move(now);
        }
        return last;
    }

    void HideAll() {
        for (wxWindow* w : dlg->GetChildren()) {
            w->Hide();
        }
    }

    velmar_3Dialog* dlg = nullptr;
};

wxRect BoundingBox(const uitest::Shot& s, uint32_t rgb) {
    int x0 = s.width, y0 = s.height, x1 = -1, y1 = -1;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            if (s.at(x, y) == rgb) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    return x1 < 0 ? wxRect() : wxRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

} // namespace

TEST_F(WindowTest, FrameIsFixedAt520By420WithItsTitle) {
    EXPECT_EQ(dlg->GetClientSize(), wxSize(520, 420));
    // No window manager under Xvfb: the window sits at the screen's corner.
    EXPECT_EQ(dlg->ClientToScreen(wxPoint(0, 0)), wxPoint(0, 0));
    EXPECT_EQ(dlg->GetTitle(), wxString(L"Zendro測速軟體 VELMAR"));
    const long style = dlg->GetWindowStyleFlag();
    EXPECT_EQ(style & (wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX), 0);
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(dlg->GetHandle())));
    // What the window manager is told: the only size is the current one.
    const uitest::SizeHints hints = uitest::ReadSizeHints(dlg->GetHandle());
    ASSERT_TRUE(hints.hasMin && hints.hasMax);
    EXPECT_EQ(hints.minW, hints.maxW);
    EXPECT_EQ(hints.minH, hints.maxH);
    EXPECT_EQ(hints.minW, 520);
    EXPECT_EQ(hints.minH, 420);
    // A program asking for another size does not get it either.
    dlg->SetClientSize(600, 500);
    Pump(100);
    EXPECT_EQ(dlg->GetClientSize(), wxSize(520, 420));
}

TEST_F(WindowTest, EveryControlStandsAtItsPlaceOnScreen) {
    // Pictures of exactly the table's size, then the layout.
    for (size_t i = 0; i < std::size(kLayout); ++i) {
        const Place& p = kLayout[i];
        if (p.w > 0) {
            Load(p.get(*dlg), p.kind, Solid(p.w, p.h, Colour(i)));
        }
    }
    dlg->AssignPosition();
    // AssignPosition hides the progress bar, the percent figure and the four
    // result labels.
    EXPECT_FALSE(dlg->ImgProgressBar->IsShown());
    EXPECT_FALSE(dlg->ImgProgressPercent->IsShown());
    EXPECT_FALSE(dlg->labelResultTime->IsShown());
    EXPECT_FALSE(dlg->labelResultServer->IsShown());

    for (size_t i = 0; i < std::size(kLayout); ++i) {
        const Place& p = kLayout[i];
        SCOPED_TRACE(p.name);
        wxWindow* w = p.get(*dlg);
        ASSERT_NE(w, nullptr);
        HideAll();
        w->Show();
        const uitest::Shot shot = Shot();
        ASSERT_EQ(shot.width, 520);
        EXPECT_EQ(w->GetPosition(), wxPoint(p.x, p.y));
        // Where GTK really put the widget.
        GtkAllocation a{};
        gtk_widget_get_allocation(w->GetHandle(), &a);
        EXPECT_EQ(wxPoint(a.x, a.y), wxPoint(p.x, p.y));
        if (p.w < 0) {
            continue; // labelVersion keeps the size it was created with
        }
        EXPECT_EQ(w->GetSize(), wxSize(p.w, p.h));
        EXPECT_EQ(wxSize(a.width, a.height), wxSize(p.w, p.h));
        if (p.kind == Place::Label || p.kind == Place::Text) {
            continue; // no picture to find on screen
        }
        const wxRect seen = BoundingBox(shot, Rgb(Colour(i)));
        if (p.kind == Place::Anim) {
            // An animation control shows its still picture at the size of
            // the animation it holds, centred in its place.
            EXPECT_TRUE(wxRect(p.x, p.y, p.w, p.h).Contains(seen)) << seen.x << "," << seen.y;
            EXPECT_EQ(seen.x, p.x);
            EXPECT_EQ(seen.width, p.w);
            continue;
        }
        EXPECT_EQ(seen, wxRect(p.x, p.y, p.w, p.h));
    }
}

namespace {

struct Shown {
    const char* name;
    Getter get;
    Place::Kind kind;
    int w, h; // picture size as the catalogue gives it
};

#define SHOW(m, k, w, h)                                                                           \
    {                                                                                              \
#m, [](velmar_3Dialog & d) -> wxWindow* { return d.m; }, Place::k, w, h                    \
    }

struct Screen {
    const char* name;
    std::vector<Shown> controls; // in the order the screen shows and raises them
};

// The controls of each screen with the sizes of their pictures.
std::vector<Screen> Screens() {
    const std::vector<Shown> resultRows = {
        SHOW(ImgDLDigit1000, Picture, 34, 55), SHOW(ImgDLDigit100, Picture, 34, 55),
        SHOW(ImgDLDigit10, Picture, 34, 55),   SHOW(ImgDLDigit1, Picture, 34, 55),
        SHOW(ImgDLPoint, Picture, 13, 14),     SHOW(ImgDLDecimal1, Picture, 34, 55),
        SHOW(ImgDLDecimal2, Picture, 34, 55),  SHOW(ImgDLUnit, Picture, 65, 31),
        SHOW(ImgULDigit1000, Picture, 34, 55), SHOW(ImgULDigit100, Picture, 34, 55),
        SHOW(ImgULDigit10, Picture, 34, 55),   SHOW(ImgULDigit1, Picture, 34, 55),
        SHOW(ImgULPoint, Picture, 13, 14),     SHOW(ImgULDecimal1, Picture, 34, 55),
        SHOW(ImgULDecimal2, Picture, 34, 55),  SHOW(ImgULUnit, Picture, 65, 31),
    };
    std::vector<Shown> result = {SHOW(ImgBackground, Picture, 520, 420),
                                 SHOW(ImgDownlink, Picture, 234, 28),
                                 SHOW(ImgUplink, Picture, 220, 28), SHOW(ImgNext, Button, 109, 42),
                                 SHOW(ImgCancel, Button, 91, 42)};
    result.insert(result.end(), resultRows.begin(), resultRows.end());
    for (const Shown& s : std::initializer_list<Shown>{
             SHOW(ImgReport, Button, 200, 32), SHOW(ImgHintTens, Picture, 7, 10),
             SHOW(ImgHintOnes, Picture, 7, 10), SHOW(ImgHintPanel, Picture, 396, 315)}) {
        result.push_back(s);
    }
    return {
        {"connecting",
         {SHOW(ImgBackground, Picture, 520, 420), SHOW(ImgConnecting, Picture, 262, 39),
          SHOW(AnimLoading, Anim, 57, 53)}},
        {"agreement",
         {SHOW(ImgBackground, Picture, 520, 420), SHOW(ImgAppLogo, Picture, 176, 50),
          SHOW(ImgBrandLogo, Picture, 156, 31), SHOW(ImgCopyright, Button, 100, 12),
          SHOW(ImgPageTitle, Picture, 306, 22), SHOW(ImgNext, Button, 91, 42),
          SHOW(ImgCancel, Button, 91, 42), SHOW(MemoAnouncement, Text, 0, 0)}},
        {"version failure",
         {SHOW(ImgBackground, Picture, 520, 420), SHOW(ImgTitle, Picture, 470, 40),
          SHOW(ImgDownloadPage, Picture, 364, 127), SHOW(ImgBrandLogo, Picture, 156, 31),
          SHOW(ImgNext, Button, 109, 42), SHOW(ImgCancel, Button, 91, 42)}},
        {"version alarm",
         {SHOW(ImgBackground, Picture, 520, 420), SHOW(ImgTitle, Picture, 428, 54),
          SHOW(ImgDownloadPage, Picture, 364, 127), SHOW(ImgBrandLogo, Picture, 156, 31),
          SHOW(ImgPrevious, Button, 109, 42), SHOW(ImgNext, Button, 109, 42),
          SHOW(ImgCancel, Button, 91, 42)}},
        {"copyright",
         {SHOW(ImgBackground, Picture, 520, 420), SHOW(ImgCancel, Button, 98, 42),
          SHOW(labelVersion, Label, 0, 0)}},
        {"progress",
         {SHOW(ImgBackground, Picture, 520, 420), SHOW(ImgNotice, Picture, 520, 316),
          SHOW(ImgProgressBar, Picture, 482, 18), SHOW(ImgProgressPercent, Picture, 53, 13),
          SHOW(ImgProgressCaption, Picture, 191, 16), SHOW(ImgCancel, Button, 91, 42)}},
        {"analysis",
         {SHOW(ImgBackground, Picture, 520, 420), SHOW(AnimTesting, Anim, 100, 99),
          SHOW(ImgAnalysis, Picture, 235, 40), SHOW(ImgCancel, Button, 91, 42)}},
        {"result", result},
    };
}

// The hint panel is transparent but for its warning band, where the count
// digits stand.
wxBitmap HintPanel(const wxColour& c) {
    wxImage img(396, 315);
    img.SetRGB(wxRect(0, 0, 396, 315), c.Red(), c.Green(), c.Blue());
    img.InitAlpha();
    for (int y = 0; y < 315; ++y) {
        for (int x = 0; x < 396; ++x) {
            img.SetAlpha(x, y, (y >= 245 && y < 275) ? 255 : 0);
        }
    }
    return wxBitmap(img);
}

} // namespace

// GTK stacks overlapping children in creation order whatever Raise and Lower
// say: each screen, shown with its raises, must leave every picture it
// shows visible and the background below everything.
TEST_F(WindowTest, StackingSuitsEveryScreen) {
    for (const Screen& screen : Screens()) {
        SCOPED_TRACE(screen.name);
        dlg->AssignPosition();
        HideAll();
        std::map<const wxWindow*, uint32_t> colours;
        size_t i = 0;
        for (const Shown& s : screen.controls) {
            wxWindow* w = s.get(*dlg);
            const wxColour c = Colour(i + 3);
            colours[w] = Rgb(c);
            if (w == dlg->ImgHintPanel) {
                Load(w, s.kind, HintPanel(c));
            } else if (s.w > 0) {
                Load(w, s.kind, Solid(s.w, s.h, c));
            }
            if (w == dlg->ImgBackground && std::string(screen.name) == "copyright") {
                w->Lower();
            } else {
                w->Raise();
            }
            w->Show();
            ++i;
        }
        if (std::string(screen.name) == "agreement") {
            dlg->ImgPageTitle->SetSize(194, 18, 306, 32);
        }
        const uitest::Shot shot = Shot();
        ASSERT_EQ(shot.width, 520);
        for (const Shown& s : screen.controls) {
            wxWindow* w = s.get(*dlg);
            if (s.w == 0 || w == dlg->ImgBackground) {
                continue;
            }
            SCOPED_TRACE(s.name);
            const wxRect r = w->GetRect();
            if (w == dlg->ImgHintPanel) {
                EXPECT_EQ(shot.at(300, 260), colours[w]) << "warning band hidden";
                EXPECT_EQ(shot.at(390, 20), colours[dlg->ImgBackground]) << "panel not transparent";
                continue;
            }
            // The picture fills its own rectangle and lies on top there.
            const wxPoint centre(r.x + r.width / 2, r.y + r.height / 2);
            EXPECT_EQ(shot.at(centre.x, centre.y), colours[w]) << "covered at centre";
        }
        // The background lies under everything and shows where nothing is.
        EXPECT_EQ(shot.at(519, 419), colours[dlg->ImgBackground]);
    }
}

namespace {

struct HideCase {
    int32_t prev;
    std::set<std::string> hidden; // empty: all but the background
};

std::map<std::string, wxWindow*> Controls(velmar_3Dialog& d) {
    std::map<std::string, wxWindow*> m;
    for (const Place& p : kLayout) {
        m[p.name] = p.get(d);
    }
    m["ImgPageTitle"] = d.ImgPageTitle;
    return m;
}

} // namespace

TEST_F(WindowTest, DisableAllImgHidesWhatThePreviousStateShowed) {
    const std::vector<HideCase> cases = {
        {STATE_ANNOUNCE,
         {"MemoAnouncement", "ImgPrevious", "ImgNext", "ImgPageTitle", "ImgCopyright",
          "ImgBrandLogo", "ImgAppLogo", "ImgAnalysis"}},
        {STATE_TEST, {"ImgProgressBar", "ImgProgressPercent", "ImgNotice", "ImgProgressCaption"}},
        {STATE_LICENSE, {"ImgBackground", "labelVersion"}},
        {STATE_TESTINIT, {"AnimLoading", "ImgConnecting"}},
        {STATE_VERFAIL, {}},
        {STATE_VERALARM, {}},
        {STATE_SHOWRESULT, {}},
        {STATE_BULLETIN, {}},
        {STATE_INITIAL, {}},
        {STATE_UPDATESTATUS, {}},
        {3, {}},
        {-1, {}},
        {99, {}},
    };
    for (const HideCase& c : cases) {
        SCOPED_TRACE(c.prev);
        for (wxWindow* w : dlg->GetChildren()) {
            w->Show();
        }
        dlg->SetStatePair(STATE_TEST, c.prev);
        dlg->DisableAllImg();
        for (const auto& [name, w] : Controls(*dlg)) {
            const bool shouldHide =
                c.hidden.empty() ? name != "ImgBackground" : c.hidden.count(name) > 0;
            EXPECT_EQ(w->IsShown(), !shouldHide) << name;
        }
        EXPECT_EQ(dlg->AnimTesting->IsShown(), !c.hidden.empty());
    }
}

TEST_F(WindowTest, HideEventLeavingTheResultStopsTheTimerAndHidesOnlyResultControls) {
    const std::set<std::string> kept = {
        "ImgBackground",  "ImgAppLogo",      "ImgBrandLogo",       "ImgCancel",
        "ImgTitle",       "ImgProgressBar",  "ImgProgressPercent", "ImgProgressCaption",
        "ImgCopyright",   "MemoAnouncement", "labelVersion",       "ImgPageTitle",
        "ImgDownloadPage"};
    for (wxWindow* w : dlg->GetChildren()) {
        w->Show();
    }
    dlg->TimerSetFocus.Start(1000);
    dlg->SetStatePair(STATE_TEST, STATE_SHOWRESULT);
    wxThreadEvent ev(wxEVT_THREAD_DISABLEIMG, -1);
    dlg->OnDisableAllImg(ev);
    EXPECT_FALSE(dlg->TimerSetFocus.IsRunning());
    for (const auto& [name, w] : Controls(*dlg)) {
        EXPECT_EQ(w->IsShown(), kept.count(name) > 0) << name;
    }
}

TEST_F(WindowTest, HideEventReadsThePreviousStateWhenItRuns) {
    for (wxWindow* w : dlg->GetChildren()) {
        w->Show();
    }
    dlg->SetStatePair(STATE_TEST, STATE_ANNOUNCE);
    dlg->DisableAllImgByEvent();
    // Changed before the handler runs: the licence rule applies.
    dlg->SetStatePair(STATE_TEST, STATE_LICENSE);
    ASSERT_TRUE(PumpUntil([this] { return !dlg->ImgBackground->IsShown(); }, 15000));
    EXPECT_FALSE(dlg->labelVersion->IsShown());
    EXPECT_TRUE(dlg->MemoAnouncement->IsShown());
}

TEST_F(WindowTest, OffTheMainThreadTheHideOperationsRefuseAndSaySo) {
    for (wxWindow* w : dlg->GetChildren()) {
        w->Show();
    }
    dlg->SetStatePair(STATE_TEST, STATE_UPDATESTATUS);
    uitest::StderrCapture capture;
    std::thread worker([this] {
        dlg->DisableAllImg();
        wxThreadEvent ev(wxEVT_THREAD_DISABLEIMG, -1);
        dlg->OnDisableAllImg(ev);
    });
    worker.join();
    Pump(50);
    const std::string log = capture.Text();
    EXPECT_NE(log.find("[DisableAllImg] Other thread, cannot update UI, return"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[OnDisableAllImg] Other thread, cannot update UI, return"),
              std::string::npos)
        << log;
    for (wxWindow* w : dlg->GetChildren()) {
        EXPECT_TRUE(w->IsShown()) << w->GetName();
    }
    // On the main thread the same call says so and hides.
    dlg->DisableAllImg();
    EXPECT_NE(capture.Text().find("[DisableAllImg] Main thread"), std::string::npos);
    EXPECT_FALSE(dlg->ImgNext->IsShown());
}

// Image buttons carry their own hover pictures: under the pointer GTK must
// not draw its frame around them, and enter, leave and click still arrive.
TEST_F(WindowTest, ImageButtonsHaveNoHoverFrameAndStillReact) {
    dlg->AssignPosition();
    HideAll();
    const wxColour c(12, 200, 90);
    // A picture smaller than the button, as several of the real ones are:
    // the rest of the button shows whatever GTK draws around it.
    dlg->ImgNext->SetBitmapLabel(Solid(80, 30, c));
    dlg->ImgNext->SetSize(310, 375, 100, 41);
    dlg->ImgNext->Show();
    const uitest::Shot normal = Shot();
    GtkWidget* widget = dlg->ImgNext->GetHandle();
    gtk_widget_set_state_flags(widget, GTK_STATE_FLAG_PRELIGHT, FALSE);
    const uitest::Shot hovered = Shot();
    int changed = 0;
    for (int y = 375; y < 416; ++y) {
        for (int x = 310; x < 410; ++x) {
            changed += normal.at(x, y) != hovered.at(x, y);
        }
    }
    EXPECT_EQ(changed, 0) << "pixels of a hover frame around the picture";
    const wxRect pic = BoundingBox(hovered, Rgb(c));
    EXPECT_EQ(pic.GetSize(), wxSize(80, 30));
    gtk_widget_unset_state_flags(widget, GTK_STATE_FLAG_PRELIGHT);

    uitest::StderrCapture capture;
    wxUIActionSimulator sim;
    const wxPoint outside = dlg->ClientToScreen(wxPoint(500, 10));
    const wxPoint inside = dlg->ClientToScreen(wxPoint(360, 395));
    sim.MouseMove(outside);
    Pump(150);
    sim.MouseMove(inside);
    Pump(150);
    sim.MouseClick();
    Pump(150);
    sim.MouseMove(outside);
    Pump(200);
    const std::string log = capture.Text();
    // The hover handler ran: leaving set the arrow cursor on the window.
    GdkCursor* cursor = gdk_window_get_cursor(gtk_widget_get_window(dlg->GetHandle()));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(cursor), GDK_LEFT_PTR);
    EXPECT_NE(log.find("[OnImgNextClick]"), std::string::npos) << log;
}

// The keys go to the text view inside the text box's scrolled window: that
// is what must be realised while the box is hidden (the scrolled window
// alone leaves the view unrealised, and the view drops every key).
TEST_F(WindowTest, TextBoxIsRealisedOnceTheWindowIsShown) {
    ASSERT_FALSE(dlg->MemoAnouncement->IsShown());
    ASSERT_TRUE(PumpUntil(
        [this] { return gtk_widget_get_realized(dlg->MemoAnouncement->GetConnectWidget()) != 0; },
        15000))
        << "the text view of the hidden text box was never realised";
}

TEST_F(WindowTest, KeyDownReachesTheHandlerFromEveryControl) {
    // Every child and the window carry the key binding: the handler keeps
    // the code of a key sent to any of them as the previous key.
    int code = 'A';
    for (wxWindow* w :
         {static_cast<wxWindow*>(dlg->MemoAnouncement), static_cast<wxWindow*>(dlg->ImgCancel),
          static_cast<wxWindow*>(dlg->ImgBackground), static_cast<wxWindow*>(dlg)}) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = ++code;
        key.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(key);
        EXPECT_EQ(dlg->iPrevKeyCode, code) << w->GetName();
    }
}

TEST_F(WindowTest, ClosingEndsTheModalLoop) {
    dlg->Hide();
    dlg->CallAfter([this] { dlg->vCloseApp(); });
    dlg->ShowModal();
    EXPECT_FALSE(dlg->IsModal());
}

TEST_F(WindowTest, ErrorExitFromAWorkerShowsItsBoxOnTheMainThreadAndCloses) {
    struct Case {
        uint8_t code;
        bool autoTest;
        bool box;
        long icon;
    };
    const Case cases[] = {
        {7, false, true, wxICON_INFORMATION},
        {7, true, true, wxICON_INFORMATION},
        {10, false, true, wxICON_INFORMATION},
        {10, true, false, 0},
        {3, false, false, 0},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // An error exit is carried out once per window: each case gets its own.
        if (!first) {
            dlg->Destroy();
            Pump(50);
            dlg = new velmar_3Dialog(nullptr, -1);
        }
        first = false;
        dlg->Show();
        // Mapped before the exit: a map notice that arrives after the hide
        // (a slow X server) marks the window shown again in the toolkit.
        ASSERT_TRUE(PumpUntil([this] { return Mapped(dlg); }, 15000));
        Pump(30);
        WEXA::gpCom->AutoTest = c.autoTest;
        uitest::MessageBoxRecorder boxes;
        std::thread worker([this, &c] { dlg->show_error_and_exit(c.code); });
        worker.join();
        EXPECT_TRUE(boxes.boxes.empty()) << "box shown before the main thread ran";
        // Which step did not happen, should the window stay: the exit on
        // the main thread (the status), or the close that hides it.
        ASSERT_TRUE(PumpUntil([this] { return !dlg->IsShown(); }, 15000))
            << "exit status " << dlg->iExitStatus() << ", modal " << dlg->IsModal() << ", mapped "
            << Mapped(dlg) << ", boxes " << boxes.boxes.size();
        ASSERT_EQ(boxes.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes.boxes[0].message,
                      wxString::FromUTF8(WEXA::textDecode(WEXA::AsErrMsg[c.code])));
            EXPECT_EQ(boxes.boxes[0].caption,
                      wxString::FromUTF8(WEXA::textDecode(WEXA::AsErrTitle[c.code])));
            EXPECT_NE(boxes.boxes[0].style & c.icon, 0);
            EXPECT_NE(boxes.boxes[0].style & wxOK, 0);
        }
    }
    WEXA::gpCom->AutoTest = false;
}

TEST(WindowStart, NoActiveInterfaceShowsErrorEightAndNeverShowsTheWindow) {
    uitest::ActiveNics nics(0);
    WEXA::gpCom->iAppErrCode = 0;
    uitest::MessageBoxRecorder boxes;
    uitest::StderrCapture capture;
    auto* dlg = new velmar_3Dialog(nullptr, -1);
    const std::string log = capture.Text();
    EXPECT_TRUE(dlg->bEndedAtConstruction());
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(WEXA::gpCom->iAppErrCode, 8);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].message, wxString::FromUTF8(WEXA::textDecode(WEXA::AsErrMsg[8])));
    EXPECT_EQ(boxes.boxes[0].caption, wxString::FromUTF8(WEXA::textDecode(WEXA::AsErrTitle[8])));
    EXPECT_NE(boxes.boxes[0].style & wxICON_ERROR, 0);
    // Nothing past the check: no parameter file, no pictures, no run.
    EXPECT_EQ(dlg->ImgBackground, nullptr);
    EXPECT_EQ(dlg->ImgNext, nullptr);
    EXPECT_EQ(log.find("[vLoadParaFile]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[TestInit]"), std::string::npos) << log;
    Pump(100);
    EXPECT_FALSE(dlg->IsShown());
    delete dlg;
    // With the window gone a log call finds no target and makes none: a
    // GUI log box made on demand would block the program's end.
    EXPECT_EQ(wxLog::GetActiveTarget(), nullptr);
    wxLogMessage("after the window");
    EXPECT_EQ(wxLog::GetActiveTarget(), nullptr);
}

namespace {

// Notes what the window's own members ask of the run's work.
class NotedWork final : public WEXA::RunWork {
public:
    std::vector<std::string> calls;

    void vClearCpuSamples() override { calls.push_back("vClearCpuSamples"); }
    void run_icmp() override { calls.push_back("run_icmp"); }
    uint8_t iCountNicActive() override {
        calls.push_back("iCountNicActive");
        return 3;
    }
    void vOpenBrowser(const wxString&) override { calls.push_back("vOpenBrowser"); }
    WEXA::VersionOutcome send_http_a1() override {
        calls.push_back("send_http_a1");
        return {};
    }
    void get_isp() override { calls.push_back("get_isp"); }
    void vGetSystemInfo() override { calls.push_back("vGetSystemInfo"); }
    void vReportUserWanIP() override { calls.push_back("vReportUserWanIP"); }
    WEXA::ParaOutcome send_http_a2() override {
        calls.push_back("send_http_a2");
        return WEXA::ParaOutcome::Parameters;
    }
    void send_http_b1() override { calls.push_back("send_http_b1"); }
    void send_http_b2() override { calls.push_back("send_http_b2"); }
    void get_ftpserver_ip() override { calls.push_back("get_ftpserver_ip"); }
    void vGetIpHlpInfo() override { calls.push_back("vGetIpHlpInfo"); }
    void init_report_info() override { calls.push_back("init_report_info"); }
    void start_compute_cpu_loading() override { calls.push_back("start_compute_cpu_loading"); }
    void get_cpu_sample(const wxString& tag) override {
        calls.push_back("get_cpu_sample " + tag.utf8_string());
    }
    uint8_t ftp_test() override {
        calls.push_back("ftp_test");
        return 7;
    }
    void send_http_c(const wxString&) override { calls.push_back("send_http_c"); }
};

} // namespace

TEST(WindowWork, TheRunsOperationsOnTheWindowAreTheRunWorksItMade) {
    uitest::ActiveNics nics(1);
    const auto saved = velmar_3Dialog::fnMakeWork;
    NotedWork* work = nullptr;
    int made = 0;
    velmar_3Dialog::fnMakeWork = [&](velmar_3Dialog&) -> std::unique_ptr<WEXA::RunWork> {
        auto w = std::make_unique<NotedWork>();
        work = w.get();
        ++made;
        return w;
    };
    auto* dlg = new velmar_3Dialog(nullptr, -1);
    velmar_3Dialog::fnMakeWork = saved;
    ASSERT_NE(work, nullptr);
    work->calls.clear();

    EXPECT_EQ(dlg->ftp_test(), 7);
    EXPECT_EQ(dlg->iCountNicActive(), 3);
    EXPECT_EQ(dlg->iNICConnect(), 3);
    dlg->start_compute_cpu_loading();
    dlg->get_cpu_sample(&dlg->cpuSamples.stCpuStart, "start");
    dlg->get_cpu_sample(&dlg->cpuSamples.stCpuFinish, "finish");
    dlg->vReportUserWanIP();
    dlg->get_ftpserver_ip();
    dlg->send_http_b1();
    dlg->send_http_b2();
    dlg->vGetIpHlpInfo();
    dlg->vGetSystemInfo();
    dlg->run_icmp();
    const std::vector<std::string> asked = {"ftp_test",
                                            "iCountNicActive",
                                            "iCountNicActive",
                                            "start_compute_cpu_loading",
                                            "get_cpu_sample start",
                                            "get_cpu_sample finish",
                                            "vReportUserWanIP",
                                            "get_ftpserver_ip",
                                            "send_http_b1",
                                            "send_http_b2",
                                            "vGetIpHlpInfo",
                                            "vGetSystemInfo",
                                            "run_icmp"};
    EXPECT_EQ(work->calls, asked);
    // The run gets the same work: one for the window's life.
    dlg->Run();
    EXPECT_EQ(made, 1);
    dlg->Destroy();
    Pump(50);
}

TEST(WindowStart, NoToolkitAssertions) {
    // Built last in the program: every window above ran without the toolkit
    // objecting (an assertion there would also have shown a box in the
    // program, where they are switched off).
    EXPECT_EQ(uitest::AssertionCount(), 0);
}

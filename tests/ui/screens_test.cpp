// Every screen under Xvfb, reached through the real posters from a worker
// thread: each expected picture (decoded from the committed image files) is
// found at its place on screen, everything else shows the background, and
// the labels carry their texts in their fixed rectangles. Also the hover
// pictures of every row of the hover table, with real pointer moves.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/velmar_3Dialog.h"
#include "ui_env.h"
#include "x11_shot.h"

// POSIX leaves it to the program to declare this variable. It is passed to posix_spawnp below, so
// that montage runs with the test's own environment.
extern char** environ;

// Readable rectangles and points in failure messages.
void PrintTo(const wxRect& r, std::ostream* os) {
    *os << r.x << "," << r.y << " " << r.width << "x" << r.height;
}
// GoogleTest finds PrintTo by argument-dependent lookup, in the namespace of the printed type.
// wxRect and wxPoint are global types, so both overloads have to stay outside the unnamed
// namespace, or failures print raw bytes instead.
void PrintTo(const wxPoint& p, std::ostream* os) {
    *os << p.x << "," << p.y;
}

using uitest::Pump;
using uitest::PumpUntil;

namespace {

// ---- Reference pictures ----

const wxImage& Ref(const std::string& file) {
    // Callers keep the returned reference while they ask for more pictures: Check holds the
    // background in this way. That works because inserting into a std::map does not move its
    // existing entries; a container that relocates its elements would leave those references
    // dangling. There is no lock, so call this from the test's own thread.
    static std::map<std::string, wxImage> cache;
    auto it = cache.find(file);
    if (it == cache.end()) {
        wxImage img;
        const std::string path = std::string(VELMAR_SOURCE_DIR) + "/resources/img/" + file;
        // A failed load does not stop the test, and the empty image is cached as well, so a bad
        // file is reported at its first use and not again.
        EXPECT_TRUE(img.LoadFile(path)) << path;
        it = cache.emplace(file, img).first;
    }
    return it->second;
}

// Packs a pixel as 0xRRGGBB, the layout in which the screen shots are read: red 255, green 128,
// blue 0 gives 0xFF8000. The caller keeps x and y inside the image.
uint32_t RefRgb(const wxImage& img, int x, int y) {
    return (uint32_t(img.GetRed(x, y)) << 16) | (uint32_t(img.GetGreen(x, y)) << 8) |
           img.GetBlue(x, y);
}

// The tolerance holds for each channel by itself, not for their sum. With tol 8, 0x102030 and
// 0x182838 are close, since each channel differs by exactly 8, while 0x102030 and 0x192030 are
// not, since red differs by 9.
bool Close(uint32_t a, uint32_t b, int tol) {
    for (int s = 0; s < 24; s += 8) {
        const int d = static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF);
        if (d > tol || d < -tol) {
            return false;
        }
    }
    return true;
}

// The picture over the background pixel, as alpha blending shows it.
uint32_t Blend(const wxImage& img, int x, int y, uint32_t under) {
    // An image without an alpha channel counts as fully opaque, so the result is then the
    // picture's own pixel.
    const int a = img.HasAlpha() ? img.GetAlpha(x, y) : 255;
    // Adding 127 before the division rounds to the nearest value instead of down. Source 200 with
    // alpha 128 over 100 is (25600 + 12700 + 127) / 255 = 150. Alpha 255 gives the source exactly
    // and alpha 0 the pixel under it.
    auto mix = [a](int src, int dst) { return (src * a + dst * (255 - a) + 127) / 255; };
    const int r = mix(img.GetRed(x, y), (under >> 16) & 0xFF);
    const int g = mix(img.GetGreen(x, y), (under >> 8) & 0xFF);
    const int b = mix(img.GetBlue(x, y), under & 0xFF);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// ---- What a screen must show ----

using Getter = wxWindow* (*)(velmar_3Dialog&);
// Expands to two function arguments, the member's name as text and a getter for it, so the name in
// a failure message cannot drift from the control tested. The lambda captures nothing, which is
// what lets it convert to the plain function pointer Getter.
#define CTRL(m) #m, [](velmar_3Dialog & d) -> wxWindow* { return d.m; }

// Selects the branch in Check, and with it what the file and place of an Item mean.
enum class Kind { Picture, Button, Label, Text, Anim };

// One control that a screen must show. The getter is called with the live window only when Check
// runs, so a list can be built early and used for several checks. The helpers below fill the
// members by position, so their order matters.
struct Item {
    const char* name;
    Getter get;
    Kind kind;
    std::string file; // picture, button: the image; label, text: the text
    wxRect place;     // picture: top left (size from the file); others: the control's rectangle
};

Item Pic(const char* n, Getter g, const std::string& file, int x, int y) {
    return {n, g, Kind::Picture, file, wxRect(x, y, 0, 0)};
}
Item Btn(const char* n, Getter g, const std::string& file, int x, int y, int w, int h) {
    return {n, g, Kind::Button, file, wxRect(x, y, w, h)};
}
Item Lbl(const char* n, Getter g, const wxString& text, int x, int y, int w, int h) {
    // The text is kept as UTF-8 because Check converts the control's text to UTF-8 too and
    // compares bytes. This also lets texts and file names share one member.
    return {n, g, Kind::Label, std::string(text.utf8_str()), wxRect(x, y, w, h)};
}
// The rectangle is fixed here because the agreement and the bulletin show the text box in the same
// place.
Item Txt(const char* n, Getter g, const wxString& text) {
    return {n, g, Kind::Text, std::string(text.utf8_str()), wxRect(17, 56, 490, 280)};
}
// No size is given: Check compares the top left corner and takes the area to leave out from the
// control itself.
Item Anim(const char* n, Getter g, int x, int y) {
    return {n, g, Kind::Anim, "", wxRect(x, y, 0, 0)};
}

// These wrappers let a table row name its control once; CTRL supplies the first two arguments of
// the helper behind each.
#define PIC(m, f, x, y) Pic(CTRL(m), f, x, y)
#define BTN(m, f, x, y, w, h) Btn(CTRL(m), f, x, y, w, h)
#define LBL(m, t, x, y, w, h) Lbl(CTRL(m), t, x, y, w, h)
#define TXT(m, t) Txt(CTRL(m), t)
#define ANIM(m, x, y) Anim(CTRL(m), x, y)

// Buttons keep their own sizes and GTK centres their pictures in them (a
// picture larger than its button overhangs on both sides, clipped): the
// picture is looked for around the centred place.
constexpr int kButtonSlack = 2;

// The division truncates toward zero, so an odd difference loses half a pixel: a picture 100 wide
// in a button 97 wide starts at -3 / 2 = -1 from the button's left edge. kButtonSlack leaves room
// for a toolkit that rounds the other way.
wxPoint CentredIn(const wxRect& button, const wxImage& img) {
    return wxPoint(button.x + (button.width - img.GetWidth()) / 2,
                   button.y + (button.height - img.GetHeight()) / 2);
}

// The score of one candidate position. Pixels left out of the comparison are in neither number,
// and a position with nothing to compare has ratio 0, so it fails the callers' limits instead of
// dividing by zero.
struct Found {
    wxPoint at;
    int counted = 0;
    int matched = 0;
    double ratio() const { return counted == 0 ? 0 : double(matched) / counted; }
};

// Tries every offset up to slack pixels in both directions, 1 position for slack 0 and 25 for
// slack 2, and returns the best one. Both the shot and the background are read at window
// coordinates, so the background must be at least as large as the part of the shot that clip lets
// through.
Found Locate(const uitest::Shot& shot, const wxImage& img, const wxImage& under, wxPoint at,
             int slack, const wxRect& clip) {
    // The starting value has ratio 0 at distance 0, and a candidate without a single matching
    // pixel cannot replace it. A picture that is not there at all therefore comes back with
    // counted 0, even though pixels were compared, and the callers' tests on counted fail as well.
    Found best;
    best.at = at;
    for (int dy = -slack; dy <= slack; ++dy) {
        for (int dx = -slack; dx <= slack; ++dx) {
            Found f;
            f.at = wxPoint(at.x + dx, at.y + dy);
            for (int j = 0; j < img.GetHeight(); ++j) {
                for (int i = 0; i < img.GetWidth(); ++i) {
                    const int a = img.HasAlpha() ? img.GetAlpha(i, j) : 255;
                    const int x = f.at.x + i, y = f.at.y + j;
                    // Nearly transparent pixels look like the background wherever the picture is,
                    // so counting them would raise the ratio of a wrong place. The bounds are
                    // tested here because a candidate may reach past the shot, and the reads below
                    // need valid coordinates.
                    if (a < 24 || !clip.Contains(x, y) || x < 0 || y < 0 || x >= shot.width ||
                        y >= shot.height) {
                        continue;
                    }
                    ++f.counted;
                    // The picture is blended over the reference background, not over what the shot
                    // holds, so a wrong background under a translucent picture lowers the ratio
                    // too.
                    f.matched += Close(shot.at(x, y), Blend(img, i, j, RefRgb(under, x, y)), 8);
                }
            }
            const auto dist = [&](const Found& g) {
                return std::abs(g.at.x - at.x) + std::abs(g.at.y - at.y);
            };
            // The scan starts at the upper left offset, so among equal ratios the nearest to the
            // expected place has to be preferred explicitly. If offsets (-2,-2) and (0,0) both
            // match fully, the second replaces the first because its distance is 0 against 4. The
            // 1e-9 keeps rounding in the ratios from deciding a tie.
            if (f.ratio() > best.ratio() + 1e-9 ||
                (f.ratio() >= best.ratio() - 1e-9 && dist(f) < dist(best))) {
                best = f;
            }
        }
    }
    return best;
}

// The environment variable takes precedence over the directory compiled in. mkdir makes one level
// at a time, so the parent is created first and the build directory itself has to exist.
// Directories left by an earlier run are used as they are.
std::string ArtefactDir() {
    const char* build = std::getenv("VELMAR_BUILD_DIR");
    const std::string dir = std::string(build != nullptr ? build : VELMAR_BUILD_DIR) + "/artefacts";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/screens").c_str(), 0755);
    return dir + "/screens";
}

class ScreensTest : public uitest::WindowTest {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function. The wrapper makes
        // this one return too, before the lines below go on with a window that may not have come
        // up.
        ASSERT_NO_FATAL_FAILURE(uitest::WindowTest::SetUp());
        // The pointer away from the window, so no button sees it by chance.
        wxUIActionSimulator().MouseMove(900, 700);
        Pump(100);
    }

    // Runs the posting code on a worker thread, as the run's steps do.
    void FromWorker(const std::function<void(velmar_3Dialog&)>& post) {
        // The join keeps whatever the posted code captured by reference alive until it is done. It
        // also blocks the window's thread, so the posted code must not wait for the window to
        // react: what it queues is handled at the caller's next Pump.
        std::thread worker([this, &post] { post(*dlg); });
        worker.join();
    }
    void WaitState(int32_t state) {
        // A failed assertion here leaves only this helper, and the calling test goes on to its
        // next line. The state number in the message tells which screen did not come up.
        ASSERT_TRUE(PumpUntil([&] { return dlg->GetState() == state; }, 15000))
            << "state " << state;
        // The state can be seen before all that belongs to the screen has been handled and drawn,
        // so the loop gets a little more time.
        Pump(80);
    }
    // Enters the progress screen as the configuration step and the pass
    // driver do, then posts one progress step.
    void Progress(int32_t mode, int32_t position) {
        FromWorker([mode, position](velmar_3Dialog& d) {
            // The controls are cleared only when EnterState does not answer STATE_TEST, so the
            // steps that follow each other on the progress screen update what is already shown.
            if (d.EnterState(STATE_TEST) != STATE_TEST) {
                d.DisableAllImgByEvent();
            }
            d.UpdateProgress(mode, position);
        });
        // Two steps of the same screen have the same state, so there is no state change to wait
        // for and a fixed time is used instead.
        Pump(200);
    }

    // The client area once drawing has settled; animations and the text
    // box's caret are left out of the comparison.
    uitest::Shot Shot() {
        dlg->Refresh();
        dlg->Update();
        Pump(80);
        // These rectangles are in client coordinates, which are also the shot's coordinates
        // because the shot starts at the client origin. Hidden controls are left out so that their
        // area is still compared.
        std::vector<wxRect> moving;
        for (wxWindow* w :
             {static_cast<wxWindow*>(dlg->AnimLoading), static_cast<wxWindow*>(dlg->AnimTesting),
              static_cast<wxWindow*>(dlg->MemoAnouncement)}) {
            if (w->IsShown()) {
                moving.push_back(w->GetRect());
            }
        }
        // Pixels must be identical here, with no tolerance: the question is whether drawing has
        // stopped, not whether the picture is right.
        auto still = [&](const uitest::Shot& a, const uitest::Shot& b) {
            for (int y = 0; y < a.height; ++y) {
                for (int x = 0; x < a.width; ++x) {
                    bool skip = false;
                    for (const wxRect& r : moving) {
                        skip = skip || r.Contains(x, y);
                    }
                    if (!skip && a.at(x, y) != b.at(x, y)) {
                        return false;
                    }
                }
            }
            return true;
        };
        const wxPoint origin = dlg->ClientToScreen(wxPoint(0, 0));
        uitest::Shot last = uitest::TakeShot(origin.x, origin.y, 520, 420);
        // Two equal shots in a row count as settled, and the newer is returned. After 30 rounds,
        // at least 1.2 seconds of pumping, the last shot is returned anyway, so a window that
        // keeps changing shows up in the caller's comparisons.
        for (int i = 0; i < 30; ++i) {
            Pump(40);
            uitest::Shot now = uitest::TakeShot(origin.x, origin.y, 520, 420);
            if (still(now, last)) {
                return now;
            }
            last = std::move(now);
        }
        return last;
    }

    // Writes the shot as a PNG before the checks judge it, so that a failed screen can be looked
    // at too.
    void Save(const uitest::Shot& shot, const std::string& name) {
        wxImage img(shot.width, shot.height);
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const uint32_t p = shot.at(x, y);
                img.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            }
        }
        char num[16];
        // The running number, as in 01_connecting.png, keeps the files in the order of the screens
        // when a directory is listed by name.
        std::snprintf(num, sizeof num, "%02d_", ++shots);
        const std::string path = ArtefactDir() + "/" + num + name + ".png";
        img.SaveFile(path, wxBITMAP_TYPE_PNG);
        saved.push_back(path);
    }

    // Checks one screen: what is shown, where each picture is, the labels,
    // and that every other pixel is the background's.
    void Check(const std::string& name, const std::string& background,
               const std::vector<Item>& items) {
        SCOPED_TRACE(name);
        // All pixel comparisons below use this one shot, while positions, texts and visibility are
        // read from the live controls.
        const uitest::Shot shot = Shot();
        ASSERT_EQ(shot.width, 520);
        Save(shot, name);
        const wxImage& under = Ref(background);
        // The background is a child window as well. It is shown on each screen but is in no item
        // list, so it is entered here to pass the visibility check below.
        std::set<wxWindow*> expected = {dlg->ImgBackground};
        // The areas the background comparison leaves out. Each branch below adds what its control
        // may paint.
        std::vector<wxRect> covered;
        for (const Item& it : items) {
            SCOPED_TRACE(it.name);
            wxWindow* w = it.get(*dlg);
            expected.insert(w);
            EXPECT_TRUE(w->IsShown());
            switch (it.kind) {
            case Kind::Picture: {
                const wxImage& img = Ref(it.file);
                EXPECT_EQ(w->GetPosition(), it.place.GetPosition());
                // A plain picture gets no slack: it must be drawn exactly where its control
                // stands. The limit of 0.97 lets 30 of 1000 compared pixels differ, for example
                // where another control overlaps.
                const Found f =
                    Locate(shot, img, under, it.place.GetPosition(), 0, wxRect(0, 0, 520, 420));
                EXPECT_GT(f.counted, 0) << it.file;
                EXPECT_GE(f.ratio(), 0.97) << it.file << " at " << it.place.x << "," << it.place.y
                                           << ": " << f.matched << "/" << f.counted;
                covered.emplace_back(f.at, img.GetSize());
                break;
            }
            case Kind::Button: {
                const wxImage& img = Ref(it.file);
                EXPECT_EQ(w->GetRect(), it.place);
                const Found f =
                    Locate(shot, img, under, CentredIn(it.place, img), kButtonSlack, it.place);
                // Clipping and transparency can leave few pixels to compare, and a ratio over a
                // handful proves nothing. At least a twentieth must take part: more than 205 for a
                // picture of 100 by 41.
                EXPECT_GT(f.counted, img.GetWidth() * img.GetHeight() / 20) << it.file;
                EXPECT_GE(f.ratio(), 0.97) << it.file << ": " << f.matched << "/" << f.counted
                                           << " best at " << f.at.x << "," << f.at.y;
                // Both areas are needed: the button paints its own rectangle, and its picture may
                // be placed partly outside it.
                covered.push_back(it.place);
                covered.emplace_back(f.at, img.GetSize());
                break;
            }
            // Glyphs depend on the installed fonts, so the text is compared as a string and its
            // pixels are not judged. Text drawn outside the fixed rectangle is still noticed,
            // because there the background is expected.
            case Kind::Label: {
                auto* label = static_cast<wxStaticText*>(w);
                EXPECT_EQ(std::string(label->GetLabel().utf8_str()), it.file);
                EXPECT_EQ(label->GetRect(), it.place);
                // The size wx holds for a label and the one GTK has given the widget can differ,
                // so GTK's own allocation is compared as well.
                GtkAllocation a{};
                gtk_widget_get_allocation(label->GetHandle(), &a);
                EXPECT_EQ(wxRect(a.x, a.y, a.width, a.height), it.place) << "GTK allocation";
                covered.push_back(it.place);
                break;
            }
            case Kind::Text: {
                auto* text = static_cast<wxTextCtrl*>(w);
                EXPECT_EQ(std::string(text->GetValue().utf8_str()), it.file);
                EXPECT_EQ(text->GetRect(), it.place);
                covered.push_back(it.place);
                break;
            }
            // Which frame is on screen is a matter of timing, so only the position is checked and
            // the control's whole area is left out.
            case Kind::Anim:
                EXPECT_EQ(w->GetPosition(), it.place.GetPosition());
                covered.push_back(w->GetRect());
                break;
            }
        }
        // Nothing else is shown...
        for (wxWindow* w : dlg->GetChildren()) {
            // This works both ways: a listed control that is hidden fails, and so does a control
            // left over from the previous screen that is still shown.
            EXPECT_EQ(w->IsShown(), expected.count(w) > 0)
                << w->GetName() << " at " << w->GetPosition().x << "," << w->GetPosition().y;
        }
        // ...and nothing else is seen: every other pixel is the background.
        int wrong = 0;
        wxRect box;
        for (int y = 0; y < 420; ++y) {
            for (int x = 0; x < 520; ++x) {
                bool inside = false;
                for (const wxRect& r : covered) {
                    inside = inside || r.Contains(x, y);
                }
                if (!inside && !Close(shot.at(x, y), RefRgb(under, x, y), 8)) {
                    // Gathers all wrong pixels into one bounding box, so a failure is a single
                    // message instead of thousands. Wrong pixels at 10,20 and 14,22 are reported
                    // as 10,20 5x3.
                    box = wrong++ == 0 ? wxRect(x, y, 1, 1) : box.Union(wxRect(x, y, 1, 1));
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels off the background in " << box.x << "," << box.y << " "
                            << box.width << "x" << box.height;
    }

    // GoogleTest makes a new fixture object for each test, so the numbering and the list of saved
    // files start afresh with each.
    int shots = 0;
    std::vector<std::string> saved;
};

// The controls that belong to the progress screen at one step.
std::vector<Item> ProgressItems(const std::string& notice, int bar, const std::string& caption) {
    // The empty bar has a name of its own because 0.png is the picture of the digit 0, which
    // AddRow uses. A bar of 40 is 40.png with 40percent.png beside it.
    const std::string barFile = bar == 0 ? "zero.png" : std::to_string(bar) + ".png";
    return {
        PIC(ImgNotice, notice, 0, 0),
        PIC(ImgProgressBar, barFile, 15, 340),
        PIC(ImgProgressPercent, std::to_string(bar) + "percent.png", 440, 320),
        PIC(ImgProgressCaption, caption, 15, 320),
        BTN(ImgCancel, "button_q.png", 420, 375, 97, 41),
    };
}

std::vector<Item> AnalysisItems() {
    return {ANIM(AnimTesting, 213, 180), PIC(ImgAnalysis, "text_analysis.png", 152, 123),
            BTN(ImgCancel, "button_q.png", 420, 375, 97, 41)};
}

// The result screen's fixed part.
std::vector<Item> ResultBase() {
    return {PIC(ImgDownlink, "downlink.png", 0, 56), PIC(ImgUplink, "uplink.png", 0, 160),
            BTN(ImgNext, "button_rt.png", 310, 375, 100, 41),
            BTN(ImgCancel, "button_q.png", 420, 375, 97, 41)};
}

// A figure row: text as "  98.76" (blank for a hidden place), or "-" for
// dashes, and its unit picture.
void AddRow(std::vector<Item>& items, bool download, const std::string& figure,
            const std::string& unit) {
    // The index runs over the four places before the point and the two after it. The step from 129
    // to 179 leaves room for the point, drawn at 164. The getters and names below use the same
    // index, so all these arrays must keep the same order.
    const int y = download ? 88 : 192;
    const int xs[] = {24, 59, 94, 129, 179, 214};
    static const Getter dl[] = {[](velmar_3Dialog& d) -> wxWindow* { return d.ImgDLDigit1000; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgDLDigit100; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgDLDigit10; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgDLDigit1; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgDLDecimal1; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgDLDecimal2; }};
    static const Getter ul[] = {[](velmar_3Dialog& d) -> wxWindow* { return d.ImgULDigit1000; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgULDigit100; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgULDigit10; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgULDigit1; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgULDecimal1; },
                                [](velmar_3Dialog& d) -> wxWindow* { return d.ImgULDecimal2; }};
    static const char* const dlNames[] = {"ImgDLDigit1000", "ImgDLDigit100", "ImgDLDigit10",
                                          "ImgDLDigit1",    "ImgDLDecimal1", "ImgDLDecimal2"};
    static const char* const ulNames[] = {"ImgULDigit1000", "ImgULDigit100", "ImgULDigit10",
                                          "ImgULDigit1",    "ImgULDecimal1", "ImgULDecimal2"};
    // A figure is exactly seven characters: four places, the point, two decimals. Dashes fill the
    // ones place and both decimals.
    const std::string places = figure == "-" ? std::string("   -.--") : figure;
    // Drops the point at index 4, so that the index of a character is also the index of its
    // control: "  98.76" becomes "  9876", and 9, 8, 7 and 6 are expected at 94, 129, 179 and 214.
    const std::string digits = places.substr(0, 4) + places.substr(5, 2);
    for (int i = 0; i < 6; ++i) {
        const char c = digits[static_cast<size_t>(i)];
        // A blank place adds no item, and Check then requires that digit's control to be hidden.
        if (c == ' ') {
            continue;
        }
        const std::string file = c == '-' ? "dash.png" : std::string(1, c) + ".png";
        items.push_back(
            Pic(download ? dlNames[i] : ulNames[i], download ? dl[i] : ul[i], file, xs[i], y));
    }
    // The point and the unit are expected in each row, also in one that shows dashes.
    if (download) {
        items.push_back(PIC(ImgDLPoint, "point.png", 164, 128));
        items.push_back(PIC(ImgDLUnit, unit, 260, 118));
    } else {
        items.push_back(PIC(ImgULPoint, "point.png", 164, 232));
        items.push_back(PIC(ImgULUnit, unit, 260, 224));
    }
}

// Fills the shared data that showresult draws from; the window itself is not touched. Each call
// sets all of these fields, so nothing of the previous result carries over. The tests call it on
// the worker just before showresult.
void SetResult(velmar_3Dialog& /*d*/, bool reportOk, const wxString& flags, const wxString& itime,
               const wxString& replyIsp, const wxString& userIsp, const wxString& ftpIsp,
               int64_t hide, int64_t cntenv, const wxString& url, double dl, bool dlValid,
               double ul, bool ulValid) {
    auto* c = WEXA::gpCom;
    c->gReport.bReportOK = reportOk;
    WEXA::ReportResult& r = c->gReport.stResult;
    r.flags = flags;
    r.itime = itime;
    r.Reply_Isp = replyIsp;
    r.ftp_isp = ftpIsp;
    r.Result_Hide = hide;
    r.cntenv = cntenv;
    r.result_url = url;
    c->SetUserIsp(userIsp);
    c->DL_FTP_speed = dl;
    c->UL_FTP_speed = ul;
    c->bDLValid = dlValid;
    c->bULValid = ulValid;
}

} // namespace

// All screens are shown in one window, one after another, so that anything a screen leaves behind
// appears in the next Check. The order is therefore part of the test: moving a step changes what
// it proves.
TEST_F(ScreensTest, EveryScreenInTurn) {
    // Both texts have to be in place before their screens are posted, and before the item lists
    // below copy them.
    WEXA::gpCom->szAgreementShow = wxString::FromUTF8("服務條款\n第一條 本軟體僅供測速使用。");
    WEXA::gpCom->announcement = wxString::FromUTF8("系統公告：今晚維護。");
    const std::string bg = "background.jpg";

    Check("connecting", bg,
          {PIC(ImgConnecting, "text_connecting.png", 152, 180), ANIM(AnimLoading, 101, 172)});

    FromWorker([](velmar_3Dialog& d) { d.vStateVerFail(); });
    WaitState(STATE_VERFAIL);
    Check("version_failure", bg,
          {PIC(ImgTitle, "text_unuse.png", 0, 56), PIC(ImgDownloadPage, "Download.png", 72, 146),
           PIC(ImgBrandLogo, "kov.png", 10, 375), BTN(ImgNext, "button_d.png", 310, 375, 100, 41),
           BTN(ImgCancel, "button_c.png", 420, 375, 97, 41)});

    // Brings the window back to the connecting screen, so that the alarm screen is entered from
    // there and not from the failure screen.
    dlg->EnterState(STATE_TESTINIT);
    dlg->vShowConnecting();
    FromWorker([](velmar_3Dialog& d) { d.vStateVerAlarm(); });
    WaitState(STATE_VERALARM);
    Check("version_alarm", bg,
          {PIC(ImgTitle, "text_download.png", 0, 56), PIC(ImgDownloadPage, "Download.png", 72, 146),
           PIC(ImgBrandLogo, "kov.png", 10, 375),
           BTN(ImgPrevious, "button_n.png", 190, 375, 91, 41),
           BTN(ImgNext, "button_d.png", 310, 375, 100, 41),
           BTN(ImgCancel, "button_c.png", 420, 375, 97, 41)});

    const std::vector<Item> agreement = {
        PIC(ImgAppLogo, "applogo.png", 0, 0),
        PIC(ImgBrandLogo, "kov.png", 10, 375),
        BTN(ImgCopyright, "OpenCR_out.png", 400, 350, 114, 25),
        PIC(ImgPageTitle, "text_use.png", 194, 18),
        BTN(ImgNext, "button_y.png", 310, 375, 100, 41),
        BTN(ImgCancel, "button_c.png", 420, 375, 97, 41),
        TXT(MemoAnouncement, WEXA::gpCom->szAgreementShow),
    };
    FromWorker([](velmar_3Dialog& d) { d.vStateAnnounce(); });
    WaitState(STATE_ANNOUNCE);
    Check("agreement", bg, agreement);
    // Check compares only the corner of a picture's control, so the size is tested here. The title
    // keeps its right edge at 500 on both screens that use it: 194 + 306 here, 293 + 207 on the
    // bulletin.
    EXPECT_EQ(dlg->ImgPageTitle->GetRect(), wxRect(194, 18, 306, 32));
    EXPECT_EQ(wxWindow::FindFocus(), dlg->MemoAnouncement);

    FromWorker([](velmar_3Dialog& d) { d.vStateLicense(); });
    WaitState(STATE_LICENSE);
    Check("copyright", "copyright.png",
          {BTN(ImgCancel, "button_p.png", 420, 375, 97, 41),
           LBL(labelVersion, "Ver 3.0.3\nRelease Date:2021-04-15\n", 188, 240, 300, 120)});
    // Check does not look at fonts, so the size is tested here.
    EXPECT_EQ(dlg->labelVersion->GetFont().GetPointSize(), 10);

    FromWorker([](velmar_3Dialog& d) { d.vStateAnnounce(); });
    WaitState(STATE_ANNOUNCE);
    Check("agreement_after_copyright", bg, agreement);
    EXPECT_EQ(wxWindow::FindFocus(), dlg->MemoAnouncement);

    FromWorker([](velmar_3Dialog& d) { d.vStateBulletin(); });
    WaitState(STATE_BULLETIN);
    Check("bulletin", bg,
          {PIC(ImgAppLogo, "applogo.png", 0, 0), PIC(ImgPageTitle, "text_bulletin.png", 293, 18),
           BTN(ImgNext, "button_n.png", 310, 375, 100, 41),
           BTN(ImgCancel, "button_c.png", 420, 375, 97, 41),
           TXT(MemoAnouncement, WEXA::gpCom->announcement)});
    EXPECT_EQ(dlg->ImgPageTitle->GetRect(), wxRect(293, 18, 207, 32));

    struct Step {
        int32_t mode, position;
        const char* name;
        const char* notice;
        int bar;
        const char* caption;
    };
    // The bar goes to the nearest ten, with halves going up: 44 shows 40, 45 shows 50 and 64 shows
    // 60. The end caption follows the rounded value, so a download at 95 already has it. The
    // configuration keeps one caption up to 100.
    const Step steps[] = {
        {CONFIG, 0, "config_0", "notice_p1.png", 0, "loading_configuration.png"},
        {CONFIG, 44, "config_44", "notice_p1.png", 40, "loading_configuration.png"},
        {CONFIG, 100, "config_100", "notice_p1.png", 100, "loading_configuration.png"},
        {DL, 0, "download_0", "notice_p2.png", 0, "loading_text_down.png"},
        {DL, 45, "download_45", "notice_p2.png", 50, "loading_text_down.png"},
        {DL, 95, "download_95", "notice_p2.png", 100, "loading_text_down_end.png"},
        {UL, 0, "upload_0", "notice_p3.png", 0, "loading_text_up.png"},
        {UL, 64, "upload_64", "notice_p3.png", 60, "loading_text_up.png"},
        {UL, 100, "upload_100", "notice_p3.png", 100, "loading_text_up_end.png"},
    };
    for (const Step& s : steps) {
        Progress(s.mode, s.position);
        ASSERT_EQ(dlg->GetState(), STATE_TEST);
        Check(s.name, bg, ProgressItems(s.notice, s.bar, s.caption));
    }

    FromWorker([](velmar_3Dialog& d) { d.vUpdateStatus(); });
    WaitState(STATE_UPDATESTATUS);
    Check("analysis", bg, AnalysisItems());

    // Full report: serial of 29 characters, provider from WHOIS, a count of
    // two digits and a report address.
    const wxString serial29 = "VM20261216130000ABCDEFGHIJKLM";
    // The case depends on this length: a later result uses a serial one character shorter, and an
    // edit must not make the two alike.
    ASSERT_EQ(serial29.length(), 29u);
    FromWorker([&](velmar_3Dialog& d) {
        SetResult(d, true, serial29, "2026/12/16 13:00:00", "", "HiNet", "", 0, 42,
                  "http://speedtest.zendro.example/report?id=1", 98765.4321, true, 0.29, true);
        d.showresult();
    });
    WaitState(STATE_SHOWRESULT);
    std::vector<Item> full = ResultBase();
    // The figures are cut, not rounded: 98765.43 over 1000 is 98.76543 and shows 98.76. For the
    // upload, 0.29 times 100 is slightly below 29 in a double, so code that simply cut the product
    // would show 0.28.
    AddRow(full, true, "  98.76", "mbps.png");
    AddRow(full, false, "   0.29", "kbps.png");
    for (const Item& it :
         {LBL(labelResultSerial, serial29, 84, 362, 359, 24),
          LBL(labelResultTime, "2026/12/16 13:00:00", 84, 347, 321, 17),
          LBL(labelResultIsp, "Zendro", 84, 377, 149, 24),
          LBL(labelResultServer, "Zendro FTP", 84, 390, 150, 25),
          BTN(ImgReport, "button_r.png", 94, 286, 200, 32), PIC(ImgHintTens, "hint_4.png", 71, 253),
          PIC(ImgHintOnes, "hint_2.png", 80, 253), PIC(ImgHintPanel, "hint_app3.png", 0, 0)}) {
        full.push_back(it);
    }
    Check("result_full", "background_finish1.png", full);
    // Showing the figure also rounds the stored speed to two decimals, so 98765.4321 has become
    // 98765.43.
    EXPECT_DOUBLE_EQ(WEXA::gpCom->DL_FTP_speed, 98765.43);
    EXPECT_TRUE(dlg->TimerSetFocus.IsRunning());

    // Again through the connecting, progress and analysis screens; the
    // report failed and Result_Hide hides both rows.
    dlg->EnterState(STATE_TESTINIT);
    // The full result has just filled the window with labels, digits and hints, and the check that
    // follows requires all of them to be gone.
    dlg->vShowConnecting();
    Check("connecting_again", bg,
          {PIC(ImgConnecting, "text_connecting.png", 152, 180), ANIM(AnimLoading, 101, 172)});
    Progress(DL, 0);
    Check("download_0_again", bg, ProgressItems("notice_p2.png", 0, "loading_text_down.png"));
    FromWorker([](velmar_3Dialog& d) { d.vUpdateStatus(); });
    WaitState(STATE_UPDATESTATUS);
    FromWorker([](velmar_3Dialog& d) {
        // In these cases Result_Hide acts as two bits: 1 turns the upload row into dashes, 2 the
        // download row, 3 both and 0 neither. The count and the address are filled in on purpose:
        // after a failed report neither the hints nor the report button may appear.
        SetResult(d, false, "", "", "", "HiNet", "", 3, 42, "http://x.example/", 500.123, true, 500,
                  true);
        d.showresult();
    });
    WaitState(STATE_SHOWRESULT);
    std::vector<Item> failed = ResultBase();
    // A dashed download row has the mbps picture whatever the speed: 500.123 here and 1e6 in the
    // last result both expect it.
    AddRow(failed, true, "-", "mbps.png");
    AddRow(failed, false, "-", "kbps.png");
    Check("result_report_failed", "background_finish2.png", failed);
    // A figure drawn as dashes leaves its speed unrounded.
    EXPECT_DOUBLE_EQ(WEXA::gpCom->DL_FTP_speed, 500.123);

    // Straight from one result to the next: no serial, provider from the
    // reply, upload hidden, one-digit count, "NULL" address.
    FromWorker([](velmar_3Dialog& d) {
        SetResult(d, true, "", "", "Seednet", "HiNet", "ftp.example", 1, 7, "NULL", 1234567.891,
                  true, 80, true);
        d.showresult();
    });
    // The window is already in STATE_SHOWRESULT, so waiting for the state would succeed at once on
    // the old screen. The failed report left this label hidden, so its appearance marks the new
    // result.
    ASSERT_TRUE(PumpUntil([this] { return dlg->labelResultIsp->IsShown(); }, 15000));
    Pump(100);
    // Without a serial, the serial and time labels are shown empty, the server label stays hidden
    // although a server name was given, and the other finish background is used. The address
    // "NULL" brings no report button, and a count of 7 shows only the ones picture.
    std::vector<Item> noSerial = ResultBase();
    AddRow(noSerial, true, "   1.23", "gbps.png");
    AddRow(noSerial, false, "-", "kbps.png");
    for (const Item& it :
         {LBL(labelResultSerial, "", 84, 362, 359, 24), LBL(labelResultTime, "", 84, 347, 321, 17),
          LBL(labelResultIsp, "Seednet", 84, 377, 149, 24), PIC(ImgHintOnes, "hint_7.png", 80, 253),
          PIC(ImgHintPanel, "hint_app3.png", 0, 0)}) {
        noSerial.push_back(it);
    }
    Check("result_no_serial", "background_finish2.png", noSerial);

    // And once more through the other screens: download hidden, a serial of
    // 28 characters, a count above 99 and an address that begins with NULL.
    dlg->EnterState(STATE_TESTINIT);
    dlg->vShowConnecting();
    Progress(UL, 0);
    FromWorker([](velmar_3Dialog& d) { d.vUpdateStatus(); });
    WaitState(STATE_UPDATESTATUS);
    const wxString serial28 = "VM20261216130000ABCDEFGHIJKL";
    FromWorker([&](velmar_3Dialog& d) {
        SetResult(d, true, serial28, "", "", "HiNet", "ftp.example", 2, 150, "NULLX", 1e6, true,
                  100, true);
        d.showresult();
    });
    WaitState(STATE_SHOWRESULT);
    std::vector<Item> hidden = ResultBase();
    AddRow(hidden, true, "-", "mbps.png");
    AddRow(hidden, false, " 100.00", "kbps.png");
    // The reply carried no time, so the text the window put there cannot be known beforehand. Only
    // its length is tested, 19 characters as in 2026/12/16 13:00:00. It is then used as the
    // expected text so that Check can test the label's place.
    const wxString time = dlg->labelResultTime->GetLabel();
    EXPECT_EQ(time.length(), 19u) << time;
    // A count of 150 is shown as 99, the most that two hint pictures can express.
    for (const Item& it :
         {LBL(labelResultSerial, serial28, 84, 362, 359, 24),
          LBL(labelResultTime, time, 84, 347, 321, 17),
          LBL(labelResultIsp, "HiNet", 84, 377, 149, 24),
          LBL(labelResultServer, "ftp.example", 84, 390, 150, 25),
          BTN(ImgReport, "button_r.png", 94, 286, 200, 32), PIC(ImgHintTens, "hint_9.png", 71, 253),
          PIC(ImgHintOnes, "hint_9.png", 80, 253), PIC(ImgHintPanel, "hint_app3.png", 0, 0)}) {
        hidden.push_back(it);
    }
    Check("result_download_hidden", "background_finish1.png", hidden);

    // One contact sheet of the whole set, for a person to look at.
    std::vector<std::string> args = {"montage", "-font", "DejaVu-Sans", "-label", "%t",
                                     "-tile",   "4x",    "-geometry",   "+6+6"};
    args.insert(args.end(), saved.begin(), saved.end());
    args.push_back(ArtefactDir() + "/../screens_contact_sheet.png");
    // The pointers lead into the strings of args, so args must not be changed or outlived from
    // here until the program has been started.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The sheet is an extra: when posix_spawnp reports that montage cannot be started, it is left
    // out and the test still passes. Once started, montage must exit with 0, and waiting for it
    // keeps it from staying behind as a zombie.
    if (posix_spawnp(&pid, "montage", nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

namespace {

// One button in one state. The button is a pointer to member, so the table does not depend on a
// particular window. Null pictures mean that the pointer must change the cursor and leave the
// picture alone.
struct HoverRow {
    const char* name;
    wxBitmapButton* velmar_3Dialog::*button;
    int32_t state;
    const char* normal;
    const char* hover;
};

// Compares a control's bitmap with a reference file, without going through the screen. An invalid
// bitmap is refused before its size is read.
bool SamePicture(const wxBitmap& bmp, const wxImage& ref) {
    if (!bmp.IsOk() || bmp.GetWidth() != ref.GetWidth() || bmp.GetHeight() != ref.GetHeight()) {
        return false;
    }
    const wxImage img = bmp.ConvertToImage();
    for (int y = 0; y < ref.GetHeight(); ++y) {
        for (int x = 0; x < ref.GetWidth(); ++x) {
            const int a = ref.HasAlpha() ? ref.GetAlpha(x, y) : 255;
            const int b = img.HasAlpha() ? img.GetAlpha(x, y) : 255;
            if (std::abs(a - b) > 2) {
                return false;
            }
            // Colour is compared only where the reference is reasonably opaque. In fainter pixels
            // it is hardly visible and may be rounded in conversion, so their alpha alone has to
            // agree.
            if (a > 64 && !Close(RefRgb(img, x, y), RefRgb(ref, x, y), 6)) {
                return false;
            }
        }
    }
    return true;
}

// The cursor GTK shows over the window.
GdkCursorType CursorOver(velmar_3Dialog* dlg) {
    GdkWindow* win = gtk_widget_get_window(dlg->GetHandle());
    GdkCursor* cursor = win != nullptr ? gdk_window_get_cursor(win) : nullptr;
    // When the window has no cursor of its own, this returns a type that the hover test expects
    // nowhere.
    return cursor != nullptr ? gdk_cursor_get_cursor_type(cursor) : GDK_BLANK_CURSOR;
}

} // namespace

TEST_F(ScreensTest, HoverPicturesOfEveryRow) {
    const HoverRow rows[] = {
        {"Previous 2", &velmar_3Dialog::ImgPrevious, 2, "button_n.png", "button_n_over.png"},
        {"Previous 4", &velmar_3Dialog::ImgPrevious, 4, "button_t.png", "button_t_over.png"},
        {"Next 1", &velmar_3Dialog::ImgNext, 1, "button_d.png", "button_d_over.png"},
        {"Next 2", &velmar_3Dialog::ImgNext, 2, "button_d.png", "button_d_over.png"},
        {"Next 4", &velmar_3Dialog::ImgNext, 4, "button_y.png", "button_y_over.png"},
        {"Next 6", &velmar_3Dialog::ImgNext, 6, "button_rt.png", "button_rt_over.png"},
        {"Next 8", &velmar_3Dialog::ImgNext, 8, "button_n.png", "button_n_over.png"},
        {"Cancel 1", &velmar_3Dialog::ImgCancel, 1, "button_c.png", "button_c_over.png"},
        {"Cancel 2", &velmar_3Dialog::ImgCancel, 2, "button_c.png", "button_c_over.png"},
        {"Cancel 4", &velmar_3Dialog::ImgCancel, 4, "button_c.png", "button_c_over.png"},
        {"Cancel 8", &velmar_3Dialog::ImgCancel, 8, "button_c.png", "button_c_over.png"},
        {"Cancel 5", &velmar_3Dialog::ImgCancel, 5, "button_q.png", "button_q_over.png"},
        {"Cancel 6", &velmar_3Dialog::ImgCancel, 6, "button_q.png", "button_q_over.png"},
        {"Cancel 10", &velmar_3Dialog::ImgCancel, 10, "button_p.png", "button_p_over.png"},
        {"Report 6", &velmar_3Dialog::ImgReport, 6, "button_r.png", "button_r_over.png"},
        {"Copyright 4", &velmar_3Dialog::ImgCopyright, 4, "OpenCR_out.png", "OpenCR_out.png"},
        // No row: the picture stays, only the cursor changes.
        {"Next 12", &velmar_3Dialog::ImgNext, 12, nullptr, nullptr},
        {"Report 5", &velmar_3Dialog::ImgReport, 5, nullptr, nullptr},
    };
    wxUIActionSimulator sim;
    // The point lies inside the window but away from the buttons, so going to and from it produces
    // real enter and leave events.
    const wxPoint outside = dlg->ClientToScreen(wxPoint(260, 200));
    const wxImage& under = Ref("background.jpg");
    const wxImage& placeholder = Ref("dash.png");
    for (const HoverRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts the controls back at their places and hides all but the background, so that no
        // other control can take the pointer or cover the button under test.
        dlg->AssignPosition();
        for (wxWindow* w : dlg->GetChildren()) {
            if (w != dlg->ImgBackground) {
                w->Hide();
            }
        }
        wxBitmapButton* button = dlg->*row.button;
        // A picture that none of the rows names is set first. The waits below then cannot succeed
        // on something already there, and in the rows without pictures this one has to stay.
        button->SetBitmap(wxBitmap(placeholder), wxLEFT);
        button->Show();
        // Gives the window the state number that the row is about, without going through that
        // screen.
        dlg->SetStatePair(row.state, STATE_INITIAL);
        // The pointer has to start off the button, or the next move would not cross its edge and
        // there would be no enter event.
        sim.MouseMove(outside);
        Pump(120);
        const wxRect r = button->GetRect();
        sim.MouseMove(dlg->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
        const char* hover = row.hover != nullptr ? row.hover : "dash.png";
        ASSERT_TRUE(
            PumpUntil([&] { return SamePicture(button->GetBitmapLabel(), Ref(hover)); }, 15000))
            << "no hover picture " << hover;
        ASSERT_TRUE(PumpUntil([&] { return CursorOver(dlg) == GDK_HAND2; }, 15000))
            << "cursor " << CursorOver(dlg);
        // The bitmap held by the control was compared above; this checks that it also reaches the
        // screen, centred in the button.
        if (row.hover != nullptr) {
            const uitest::Shot shot = Shot();
            const Found f =
                Locate(shot, Ref(hover), under, CentredIn(r, Ref(hover)), kButtonSlack, r);
            EXPECT_GE(f.ratio(), 0.97) << hover << " on screen " << f.matched << "/" << f.counted;
        }
        sim.MouseMove(outside);
        const char* normal = row.normal != nullptr ? row.normal : "dash.png";
        ASSERT_TRUE(
            PumpUntil([&] { return SamePicture(button->GetBitmapLabel(), Ref(normal)); }, 15000))
            << "no normal picture " << normal;
        ASSERT_TRUE(PumpUntil([&] { return CursorOver(dlg) != GDK_HAND2; }, 15000));
        // The wait above would also accept a window without a cursor, so the ordinary arrow is
        // asked for by name.
        EXPECT_EQ(CursorOver(dlg), GDK_LEFT_PTR);
        EXPECT_TRUE(button->IsShown());
    }
}

// A leave event on a button that a screen change has just hidden shows it
// again with the new state's picture.
TEST_F(ScreensTest, LeaveOnAHiddenButtonShowsItWithTheNewStatesPicture) {
    dlg->ImgPrevious->Hide();
    dlg->SetStatePair(STATE_ANNOUNCE, STATE_VERALARM);
    // A hidden button gets no pointer events, so the event is built by hand, with the sender and
    // id a real one would carry. ProcessEvent runs the handlers before it returns, so the results
    // can be tested without pumping.
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    leave.SetEventObject(dlg->ImgPrevious);
    leave.SetId(dlg->ImgPrevious->GetId());
    dlg->ImgPrevious->GetEventHandler()->ProcessEvent(leave);
    EXPECT_TRUE(dlg->ImgPrevious->IsShown());
    // This is the normal picture of the "Previous 4" row above, while the alarm screen shows
    // button_n.png on the same button. The new state decides, not the one before it.
    EXPECT_TRUE(SamePicture(dlg->ImgPrevious->GetBitmapLabel(), Ref("button_t.png")));
}

TEST_F(ScreensTest, ProgressTraceAndMessageBox) {
    // The capture and the recorder have to exist before the first post, or the early lines and the
    // box would escape them.
    uitest::StderrCapture capture;
    uitest::MessageBoxRecorder boxes;
    Progress(DL, 57);
    FromWorker([](velmar_3Dialog& d) { d.CallMessageBox("Caption", "Message text"); });
    ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes.empty(); }, 15000));
    const std::string log = capture.Text();
    // The trace shows both values, the position as posted and the one drawn: 57 is reported as
    // 57%, and the bar is set to 60.
    for (const char* line :
         {"[OnUpdateProgress] Main thread", "[OnUpdateProgress]mode:1, position:57",
          "[OnUpdateProgress]progress:57%\n", "[OnUpdateProgress]position:60"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Caption");
    EXPECT_EQ(boxes.boxes[0].message, "Message text");
    // Only the button and icon bits are compared, so other style bits do not matter, but an
    // additional button or a different icon fails.
    EXPECT_EQ(boxes.boxes[0].style &
                  (wxOK | wxICON_INFORMATION | wxICON_ERROR | wxYES_NO | wxCANCEL),
              wxOK | wxICON_INFORMATION);
}

TEST_F(ScreensTest, DigitLoaderOffTheMainThreadChangesNothing) {
    uitest::StderrCapture capture;
    // Starts from a known picture, so that an unwanted change by the worker can be seen.
    dlg->ImgDLDigit1->SetBitmap(wxBitmap(Ref("dash.png")));
    std::thread worker([this] {
        dlg->load_digit(7, dlg->ImgDLDigit1);
        wxCommandEvent ev(wxEVT_COMMAND_SHOWSPEEDDATA);
        dlg->OnShowSpeedData(ev);
    });
    worker.join();
    EXPECT_TRUE(SamePicture(dlg->ImgDLDigit1->GetBitmap(), Ref("dash.png")));
    const std::string log = capture.Text();
    EXPECT_NE(log.find("[load_digit] Other thread, cannot update UI, return"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[OnShowSpeedData] Other thread, cannot update UI, return"),
              std::string::npos)
        << log;
    // 10 is not a digit and must leave the picture alone. The call with 7 then succeeds on the
    // main thread, which shows that the worker's call was refused because of its thread and not
    // because the loader does nothing.
    dlg->load_digit(10, dlg->ImgDLDigit1);
    EXPECT_TRUE(SamePicture(dlg->ImgDLDigit1->GetBitmap(), Ref("dash.png")));
    dlg->load_digit(7, dlg->ImgDLDigit1);
    EXPECT_TRUE(SamePicture(dlg->ImgDLDigit1->GetBitmap(), Ref("7.png")));
}

// GTK would grow a label to its text: a long provider name stays inside the
// label's fixed rectangle, and a short one does not shrink it.
TEST_F(ScreensTest, ResultLabelsKeepTheirRectanglesWhateverTheirText) {
    const wxString longName = "Chunghwa Telecom Co., Ltd. HiNet Data Communication Business Group";
    // The order makes the label go from long to short and back, so both growing and shrinking are
    // tried. Neighbouring names differ, so the wait below cannot succeed on the previous round's
    // text.
    for (const wxString& name : {longName, wxString("A"), longName}) {
        SCOPED_TRACE(std::string(name.utf8_str()));
        FromWorker([&](velmar_3Dialog& d) {
            // The serial is kept short on purpose: its label covers x 84 to 442 and y 362 to 385,
            // so a long one would draw into the area examined below.
            SetResult(d, true, "S1", "2026/12/16 13:00:00", name, "", "", 0, 0, "", 10, true, 10,
                      true);
            d.showresult();
        });
        // From the second round on the state is already STATE_SHOWRESULT, so the label's text is
        // what tells that the new result has arrived.
        ASSERT_TRUE(PumpUntil(
            [&] {
                return dlg->labelResultIsp->IsShown() && dlg->labelResultIsp->GetLabel() == name;
            },
            5000));
        const uitest::Shot shot = Shot();
        EXPECT_EQ(dlg->labelResultIsp->GetRect(), wxRect(84, 377, 149, 24));
        GtkAllocation a{};
        gtk_widget_get_allocation(dlg->labelResultIsp->GetHandle(), &a);
        EXPECT_EQ(wxRect(a.x, a.y, a.width, a.height), wxRect(84, 377, 149, 24));
        // Right of the label, in its rows, the finish background shows
        // (up to the Next button).
        const wxImage& under = Ref("background_finish1.png");
        int off = 0;
        // The rows end at 390, where the server label begins, and the columns run from 233, the
        // first one right of the provider label, to 304, just before the Next button at 310.
        for (int y = 377; y < 390; ++y) {
            for (int x = 84 + 149; x < 305; ++x) {
                off += !Close(shot.at(x, y), RefRgb(under, x, y), 8);
            }
        }
        EXPECT_EQ(off, 0) << "text beyond the label's rectangle";
    }
}

// GoogleTest runs the tests of a file in the order of their definition unless told to shuffle, so
// this count covers the tests above. Run alone through a filter, it says nothing about them.
TEST(ScreensEnd, NoToolkitAssertions) {
    EXPECT_EQ(uitest::AssertionCount(), 0);
}

// The loaders against real GTK controls (run under Xvfb): a picture control
// takes its image's size, a button gets its picture, an animation plays, and
// bytes that do not decode give the fall-back with a trace line, never a
// toolkit assert.
#include "imageload.h"
#include "images.h"

#include <gtest/gtest.h>

#include <wx/wx.h>

#include <wx/animate.h>
#include <wx/bmpbuttn.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>

#include <string>
#include <vector>

namespace {

// Collects the trace lines and the toolkit's asserts of one test.
struct Capture : public wxLog {
    std::vector<std::string> lines;
    // The message arrives with whatever prefix wxLog puts before it, such as a time stamp, so
    // has() looks for a part of a line and not for a whole one. The level is dropped.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override {
        lines.push_back(msg.ToStdString(wxConvUTF8));
    }
    bool has(const std::string& part) const {
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Global because wxSetAssertHandler takes a plain function, which cannot reach the fixture. SetUp
// empties it and TearDown reads it, so an entry counts against the test that was running.
std::vector<std::string> g_asserts;

// Records the assert and returns, so the code that asserted runs on and the test fails in TearDown
// instead of stopping in a dialog.
void on_assert(const wxString& file, int line, const wxString&, const wxString& cond,
               const wxString& msg) {
    g_asserts.push_back((file + ":" + std::to_string(line) + " " + cond + " " + msg).ToStdString());
}

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static, because wxEntryStart takes argc by reference and the toolkit may go on using
        // both after SetUp has returned. The closing null in argv is not counted in argc.
        static int argc = 1;
        static char name[] = "images_loader";
        static char* argv[] = {name, nullptr};
        // Must come before wxEntryStart, which starts the toolkit on the instance set here.
        // wxEntryCleanup deletes it.
        wxApp::SetInstance(new wxApp);
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
        // No main loop follows; events are handled only when settle() yields.
        wxTheApp->CallOnInit();
        wxInitAllImageHandlers();
        wxSetAssertHandler(on_assert);
    }
    void TearDown() override { wxEntryCleanup(); }
};

// The initialiser runs before main, so the environment is registered before the tests start.
// googletest owns the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// GTK finishes sizing, drawing and deferred deletion in its event loop. Five rounds with 10 ms
// between them, at least 50 ms in all, also catch events that arrive after the first round.
void settle() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts.clear();
        capture = new Capture;
        previous = wxLog::SetActiveTarget(capture);
        // Info and the more severe levels reach the capture; debug and trace messages are dropped,
        // so they cannot upset the tests that expect no lines.
        wxLog::SetLogLevel(wxLOG_Info);
        // The window of the program: fixed client area, controls placed by hand.
        frame = new wxFrame(nullptr, wxID_ANY, "loader test", wxDefaultPosition, wxDefaultSize,
                            wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
        frame->SetClientSize(520, 420);
        frame->Show();
    }
    // The order matters. Destroy() on a frame only queues the deletion, and settle() carries it
    // out while the capture still listens. The old log target then goes back before the capture is
    // deleted, or wxLog would keep a dangling pointer.
    void TearDown() override {
        frame->Destroy();
        settle();
        wxLog::SetActiveTarget(previous);
        delete capture;
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(g_asserts.empty()) << g_asserts.front();
    }
    // The frame is the parent and deletes the control with itself, so a test need not free it.
    wxStaticBitmap* picture(int x, int y, int w, int h) {
        auto* p = new wxStaticBitmap(frame, wxID_ANY, wxNullBitmap, wxDefaultPosition,
                                     wxDefaultSize, wxBORDER_NONE);
        p->SetSize(x, y, w, h);
        return p;
    }
    wxBitmapButton* button(int x, int y, int w, int h) {
        auto* b = new wxBitmapButton(frame, wxID_ANY, wxNullBitmap, wxDefaultPosition,
                                     wxSize(24, 24), wxBU_AUTODRAW | wxBORDER_NONE);
        b->SetSize(x, y, w, h);
        return b;
    }
    wxFrame* frame = nullptr;
    // Owned by the fixture from SetUp to TearDown; previous is only borrowed, to be put back.
    Capture* capture = nullptr;
    wxLog* previous = nullptr;
};

TEST_F(Loader, PictureControlTakesTheImageSize) {
    // ImgNotice is placed 303 x 282 at the origin; the tip panel makes it 520 x 316.
    wxStaticBitmap* notice = picture(0, 0, 303, 282);
    WEXA::LoadImagePNG(notice, notice_p1_png, notice_p1_png_len);
    settle();
    EXPECT_EQ(notice->GetSize(), wxSize(520, 316));
    EXPECT_EQ(notice->GetPosition(), wxPoint(0, 0));
    ASSERT_TRUE(notice->GetBitmap().IsOk());
    EXPECT_EQ(notice->GetBitmap().GetSize(), wxSize(520, 316));

    // Smaller, then back: the control follows each picture and keeps its place.
    wxStaticBitmap* caption = picture(15, 320, 193, 25);
    struct Case {
        const unsigned char* data;
        unsigned len;
        wxSize size;
    };
    const Case cases[] = {{loading_text_down_end_png, loading_text_down_end_png_len, {112, 16}},
                          {loading_configuration_png, loading_configuration_png_len, {191, 16}},
                          {loading_text_up_png, loading_text_up_png_len, {168, 16}}};
    // From 193 x 25 the width goes to 112, 191 and 168, so a control that could only shrink or
    // only grow would fail here.
    for (const Case& c : cases) {
        WEXA::LoadImagePNG(caption, c.data, c.len);
        settle();
        EXPECT_EQ(caption->GetSize(), c.size);
        EXPECT_EQ(caption->GetPosition(), wxPoint(15, 320));
    }

    wxStaticBitmap* background = picture(0, 0, 520, 420);
    WEXA::LoadImageJPG(background, background_jpg, background_jpg_len);
    WEXA::LoadImagePNG(notice, kov_png, kov_png_len);
    settle();
    EXPECT_EQ(background->GetSize(), wxSize(520, 420));
    EXPECT_EQ(notice->GetSize(), wxSize(156, 31));
    EXPECT_TRUE(capture->lines.empty());
}

TEST_F(Loader, ButtonGetsItsPictureAndKeepsItsSize) {
    wxBitmapButton* cancel = button(420, 375, 97, 41);
    WEXA::LoadImagePNG_BTN(cancel, button_c_png, button_c_png_len);
    settle();
    ASSERT_TRUE(cancel->GetBitmapLabel().IsOk());
    EXPECT_EQ(cancel->GetBitmapLabel().GetSize(), wxSize(91, 42));
    // The picture is 91 x 42 and the button 97 x 41: a button that followed its picture would
    // change in both directions.
    EXPECT_EQ(cancel->GetSize(), wxSize(97, 41));

    // The hover picture replaces the normal one; its pixels are the hover file's.
    WEXA::LoadImagePNG_BTN(cancel, button_c_over_png, button_c_over_png_len);
    settle();
    const wxImage shown = cancel->GetBitmapLabel().ConvertToImage();
    wxImage expect;
    wxMemoryInputStream in(button_c_over_png, button_c_over_png_len);
    ASSERT_TRUE(expect.LoadFile(in, wxBITMAP_TYPE_PNG));
    // Must hold before the pixels are compared, since (45, 21), the middle of a 91 x 42 picture,
    // has to lie inside both images.
    ASSERT_EQ(shown.GetSize(), expect.GetSize());
    EXPECT_EQ(shown.GetRed(45, 21), expect.GetRed(45, 21));
    EXPECT_EQ(shown.GetGreen(45, 21), expect.GetGreen(45, 21));
    EXPECT_TRUE(capture->lines.empty());
}

TEST_F(Loader, AnimationPlaysAtItsSize) {
    auto* loading = new wxAnimationCtrl(frame, wxID_ANY, wxNullAnimation, wxDefaultPosition,
                                        wxDefaultSize, wxAC_DEFAULT_STYLE, "animationctrl");
    loading->SetSize(101, 172, 57, 57);
    WEXA::LoadImageGIF(loading, loading_gif, loading_gif_len);
    settle();
    EXPECT_TRUE(loading->IsPlaying());
    // Placed at 57 x 57, so taking the animation's size shows in the height alone.
    EXPECT_EQ(loading->GetSize(), wxSize(57, 53));
    EXPECT_EQ(loading->GetPosition(), wxPoint(101, 172));

    auto* testing = new wxAnimationCtrl(frame, wxID_ANY, wxNullAnimation);
    WEXA::LoadImageGIF(testing, applogo_testing_gif, applogo_testing_gif_len);
    // Still playing after more than one pass of its 17 frames of 0.15 s.
    const wxLongLong until = wxGetLocalTimeMillis() + 2800;
    while (wxGetLocalTimeMillis() < until) {
        settle();
    }
    EXPECT_TRUE(testing->IsPlaying());
    EXPECT_EQ(testing->GetSize(), wxSize(100, 99));
    EXPECT_TRUE(capture->lines.empty());
}

// Damaged bytes: a truncated file, a file of another format, nothing at all.
struct Damage {
    // The bytes are borrowed from arrays that outlive the tests; what names the case in a failure
    // message.
    const char* what;
    const unsigned char* data;
    size_t len;
};
// Begins with the eight-byte PNG signature, so a look at the signature alone accepts it and
// decoding has to fail further on. sizeof also counts the closing zero byte.
const unsigned char garbage[] = "\x89PNG\r\n\x1a\n this is not the rest of an image";

// For the PNG loaders only: the JPEG entry is a whole image, damaged merely in being the wrong
// format. The GIF test has a list of its own.
std::vector<Damage> damages() {
    return {{"truncated PNG", notice_p2_png, 200},
            {"garbage", garbage, sizeof garbage},
            {"JPEG bytes", background_jpg, background_jpg_len},
            {"no bytes", nullptr, 0}};
}

TEST_F(Loader, DamagedPictureGivesAnEmptyPictureAndATraceLine) {
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.what);
        // Emptied for each case, so a trace line from the case before cannot satisfy the check
        // below.
        capture->lines.clear();
        wxStaticBitmap* p = picture(10, 20, 30, 40);
        // A good picture first: it moves the size from 30 x 40 to 156 x 31, so the checks after
        // the damaged load show that the picture goes while the size stays.
        WEXA::LoadImagePNG(p, kov_png, kov_png_len);
        settle();
        ASSERT_EQ(p->GetSize(), wxSize(156, 31));
        WEXA::LoadImagePNG(p, d.data, d.len);
        settle();
        EXPECT_FALSE(p->GetBitmap().IsOk());
        EXPECT_EQ(p->GetSize(), wxSize(156, 31));
        EXPECT_EQ(p->GetPosition(), wxPoint(10, 20));
        EXPECT_TRUE(capture->has("[LoadImagePNG] image does not decode")) << capture->lines.size();
        p->Destroy();
    }
    // A PNG given to the JPEG loader.
    capture->lines.clear();
    wxStaticBitmap* bg = picture(0, 0, 520, 420);
    WEXA::LoadImageJPG(bg, garbage, sizeof garbage);
    EXPECT_FALSE(bg->GetBitmap().IsOk());
    EXPECT_TRUE(capture->has("[LoadImageJPG] image does not decode"));
}

TEST_F(Loader, DamagedButtonPictureGivesAnEmptyPictureAndATraceLine) {
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.what);
        capture->lines.clear();
        wxBitmapButton* b = button(310, 375, 100, 41);
        WEXA::LoadImagePNG_BTN(b, button_y_png, button_y_png_len);
        WEXA::LoadImagePNG_BTN(b, d.data, d.len);
        settle();
        // Unlike the picture control, a button keeps a valid bitmap: one of the old picture's
        // size, 91 x 42, and transparent at its middle.
        const wxBitmap shown = b->GetBitmapLabel();
        ASSERT_TRUE(shown.IsOk());
        EXPECT_EQ(shown.GetSize(), wxSize(91, 42));
        const wxImage img = shown.ConvertToImage();
        // GetAlpha may be asked only of an image that has an alpha channel, so this stops the test
        // first.
        ASSERT_TRUE(img.HasAlpha());
        EXPECT_EQ(img.GetAlpha(45, 21), 0) << "empty picture";
        EXPECT_EQ(b->GetSize(), wxSize(100, 41));
        EXPECT_TRUE(capture->has("[LoadImagePNG_BTN] image does not decode"));
        b->Destroy();
    }
    // A button that never had a picture.
    wxBitmapButton* fresh = button(0, 0, 24, 24);
    WEXA::LoadImagePNG_BTN(fresh, garbage, sizeof garbage);
    settle();
    EXPECT_TRUE(fresh->GetBitmapLabel().IsOk());
}

TEST_F(Loader, DamagedAnimationLeavesTheControlAsItWas) {
    auto* anim = new wxAnimationCtrl(frame, wxID_ANY, wxNullAnimation);
    anim->SetPosition(wxPoint(213, 180));
    WEXA::LoadImageGIF(anim, loading_gif, loading_gif_len);
    settle();
    ASSERT_TRUE(anim->IsPlaying());
    // The truncated file is the other animation, 100 x 99, so taking it over even in part would
    // show against 57 x 53.
    const std::vector<Damage> gif_damage = {{"truncated GIF", applogo_testing_gif, 300},
                                            {"garbage", garbage, sizeof garbage},
                                            {"no bytes", nullptr, 0}};
    // The good animation is not loaded again between cases, so each case also starts from what the
    // failed load before it left behind.
    for (const Damage& d : gif_damage) {
        SCOPED_TRACE(d.what);
        capture->lines.clear();
        WEXA::LoadImageGIF(anim, d.data, d.len);
        settle();
        EXPECT_TRUE(anim->IsPlaying());
        EXPECT_EQ(anim->GetSize(), wxSize(57, 53));
        EXPECT_EQ(anim->GetPosition(), wxPoint(213, 180));
        EXPECT_TRUE(capture->has("[LoadImageGIF] image does not decode"));
    }
}

TEST_F(Loader, NullControlsAreIgnored) {
    // The bytes in these four calls are the ones the other tests load with success, so the null
    // control is the one thing out of order.
    WEXA::LoadImagePNG(nullptr, kov_png, kov_png_len);
    WEXA::LoadImageJPG(nullptr, background_jpg, background_jpg_len);
    WEXA::LoadImagePNG_BTN(nullptr, button_c_png, button_c_png_len);
    WEXA::LoadImageGIF(nullptr, loading_gif, loading_gif_len);
    // Passing means no crash, and tear-down checks that no toolkit assert fired.
}

} // namespace

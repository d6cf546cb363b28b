// The five buttons clicked for real under Xvfb in every state of the button
// table, the rows that do nothing included: the screen that follows, the
// window closing, the address the browser gets, the picture a closing
// button shows. The run's work is a recording stand-in, so no click reaches
// the network. Also: a double click on Next of the result screen starts one
// run, and an error exit is carried out once.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/uiaction.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flow/run_work.h"
#include "flow/run_sequence.h"
#include "ui/velmar_3Dialog.h"
#include "ui_env.h"
#include "velmar_settings.h"

using uitest::Pump;
using uitest::PumpUntil;

namespace {

// Records what the run asks for; the WAN lookup holds the configuration
// step until the window closes, so a started test goes no further.
class RecordingWork final : public WEXA::RunWork {
public:
    explicit RecordingWork(velmar_3Dialog& window) : w(window) {}

    // Returns a copy made under the lock, because the run adds calls from a thread of its own
    // while the test reads them on the main thread.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mtx);
        return calls;
    }
    int Count(const std::string& name) {
        int n = 0;
        for (const std::string& c : Calls()) {
            n += c == name ? 1 : 0;
        }
        return n;
    }
    std::vector<wxString> opened;

    void vClearCpuSamples() override { note("vClearCpuSamples"); }
    void run_icmp() override { note("run_icmp"); }
    uint8_t iCountNicActive() override { return 1; }
    void vOpenBrowser(const wxString& address) override {
        note("vOpenBrowser");
        opened.push_back(address);
    }
    WEXA::VersionOutcome send_http_a1() override {
        note("send_http_a1");
        return {};
    }
    void get_isp() override { note("get_isp"); }
    void vGetSystemInfo() override { note("vGetSystemInfo"); }
    void vReportUserWanIP() override {
        note("vReportUserWanIP");
        // Checks the closing flag every 20 ms, so the thread that makes this call is let go soon
        // after the window starts to close.
        while (!w.bClosing()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    WEXA::ParaOutcome send_http_a2() override {
        note("send_http_a2");
        return WEXA::ParaOutcome::Parameters;
    }
    void send_http_b1() override { note("send_http_b1"); }
    void send_http_b2() override { note("send_http_b2"); }
    void get_ftpserver_ip() override { note("get_ftpserver_ip"); }
    void vGetIpHlpInfo() override { note("vGetIpHlpInfo"); }
    void init_report_info() override { note("init_report_info"); }
    void start_compute_cpu_loading() override { note("start_compute_cpu_loading"); }
    void get_cpu_sample(const wxString&) override { note("get_cpu_sample"); }
    uint8_t ftp_test() override {
        note("ftp_test");
        return 2;
    }
    void send_http_c(const wxString&) override { note("send_http_c"); }

private:
    void note(const std::string& name) {
        std::lock_guard<std::mutex> lock(mtx);
        calls.push_back(name);
    }
    velmar_3Dialog& w;
    std::mutex mtx;
    std::vector<std::string> calls;
};

RecordingWork* gWork = nullptr;

enum class Btn { Previous, Next, Cancel, Report, Copyright };

const char* Name(Btn b) {
    switch (b) {
    case Btn::Previous:
        return "Previous";
    case Btn::Next:
        return "Next";
    case Btn::Cancel:
        return "Cancel";
    case Btn::Report:
        return "Report";
    case Btn::Copyright:
        return "Copyright";
    }
    return "?";
}

// What a click leads to.
enum class Then {
    Nothing,  // same state, nothing asked, the window stays
    Closes,   // the window closes
    Download, // the download page opens and the window closes
    State,    // the state becomes `state`
    Again,    // a new run starts (state 11, the ping)
    Result    // the result address opens
};

struct Row {
    int32_t state;
    Btn button;
    bool bulletin;
    Then then;
    int32_t next = 0;         // for Then::State
    const char* picture = ""; // the picture of a closing button
};

// Makes gtest name a failing case in words, such as "Cancel in state 7", where it would otherwise
// print the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << Name(r.button) << " in state " << r.state << (r.bulletin ? " with bulletin" : "");
}

const char* const kResultUrl = "http://portal.velmar.example/app/result.aspx?id=7";
const char* const kUpdateUrl = "http://www.velmar.example/new";

class ButtonsTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        nics = std::make_unique<uitest::ActiveNics>(1);
        WEXA::gpCom->AutoTest = false;
        savedMake = velmar_3Dialog::fnMakeWork;
        velmar_3Dialog::fnMakeWork = [](velmar_3Dialog& d) -> std::unique_ptr<WEXA::RunWork> {
            auto work = std::make_unique<RecordingWork>(d);
            gWork = work.get();
            return work;
        };
        dlg = new velmar_3Dialog(nullptr, -1);
        dlg->Show();
        ASSERT_TRUE(PumpUntil([this] { return dlg->IsShownOnScreen(); }, 15000));
        dlg->Run();
        ASSERT_NE(gWork, nullptr);
        Pump(150);
    }
    void TearDown() override {
        // Destroy() only schedules a top-level window for deletion; the pump lets that happen
        // before the factory is put back and the nics go away.
        dlg->Destroy();
        Pump(100);
        gWork = nullptr;
        velmar_3Dialog::fnMakeWork = savedMake;
        nics.reset();
    }

    wxBitmapButton* Control(Btn b) const {
        switch (b) {
        case Btn::Previous:
            return dlg->ImgPrevious;
        case Btn::Next:
            return dlg->ImgNext;
        case Btn::Cancel:
            return dlg->ImgCancel;
        case Btn::Report:
            return dlg->ImgReport;
        case Btn::Copyright:
            return dlg->ImgCopyright;
        }
        return nullptr;
    }

    // Puts the window in the state with only the button shown, and clicks
    // it with the pointer.
    void ClickIn(int32_t state, Btn b, int clicks = 1) {
        for (Btn other : {Btn::Previous, Btn::Next, Btn::Cancel, Btn::Report, Btn::Copyright}) {
            Control(other)->Hide();
        }
        dlg->SetStatePair(state, STATE_TESTINIT);
        wxBitmapButton* button = Control(b);
        button->Show();
        button->Raise();
        Pump(150);
        // Adds half the size to the top left corner: a button at (100, 200) of 80 x 30 is clicked
        // at (140, 215).
        const wxPoint centre = button->GetScreenPosition() + button->GetSize() / 2;
        sim.MouseMove(centre);
        Pump(100);
        // Pumping after each click gives the first click's handler its turn before the second
        // press, which is the case a double click has to survive.
        for (int i = 0; i < clicks; ++i) {
            sim.MouseClick();
            Pump(60);
        }
        // Leaves time for a late effect to appear; without it a row that expects nothing could
        // pass too early.
        Pump(300);
    }

    wxUIActionSimulator sim;
    std::unique_ptr<uitest::ActiveNics> nics;
    std::function<std::unique_ptr<WEXA::RunWork>(velmar_3Dialog&)> savedMake;
    velmar_3Dialog* dlg = nullptr;
};

// Compares the shown picture with a file from the source tree. Sizes must match, and a file that
// does not load counts as a difference, so a wrong name fails the test instead of passing it.
bool SamePicture(const wxBitmap& shown, const std::string& file) {
    wxImage want;
    if (!want.LoadFile(std::string(VELMAR_SOURCE_DIR) + "/resources/img/" + file)) {
        return false;
    }
    const wxImage got = shown.ConvertToImage();
    if (got.GetSize() != want.GetSize()) {
        return false;
    }
    // Looks at every third pixel in both directions and allows a difference of 8 in each channel:
    // red 100 against 108 passes, 100 against 109 does not.
    for (int y = 0; y < want.GetHeight(); y += 3) {
        for (int x = 0; x < want.GetWidth(); x += 3) {
            if (want.HasAlpha() && want.GetAlpha(x, y) < 128) {
                continue;
            }
            if (std::abs(int(got.GetRed(x, y)) - int(want.GetRed(x, y))) > 8 ||
                std::abs(int(got.GetGreen(x, y)) - int(want.GetGreen(x, y))) > 8 ||
                std::abs(int(got.GetBlue(x, y)) - int(want.GetBlue(x, y))) > 8) {
                return false;
            }
        }
    }
    return true;
}

TEST_P(ButtonsTest, ClickDoesWhatTheTableSays) {
    const Row row = GetParam();
    WEXA::gpCom->announcement = row.bulletin ? "A bulletin." : "";
    WEXA::gpCom->update_url = kUpdateUrl;
    WEXA::gpCom->gReport.stResult.result_url = kResultUrl;
    // Cleared first, so that finding it set after Next in STATE_ANNOUNCE shows that this click set
    // it.
    WEXA::gpCom->bAgreed = false;
    uitest::MessageBoxRecorder boxes;

    ClickIn(row.state, row.button);

    switch (row.then) {
    case Then::Nothing:
        EXPECT_EQ(dlg->GetState(), row.state);
        EXPECT_FALSE(dlg->bClosing());
        EXPECT_TRUE(gWork->Calls().empty());
        break;
    case Then::Closes:
        EXPECT_TRUE(dlg->bClosing());
        EXPECT_TRUE(gWork->opened.empty());
        break;
    case Then::Download:
        EXPECT_TRUE(dlg->bClosing());
        ASSERT_EQ(gWork->opened.size(), 1u);
        EXPECT_EQ(gWork->opened[0], kUpdateUrl);
        break;
    case Then::State:
        EXPECT_TRUE(PumpUntil([&] { return dlg->GetState() == row.next; }, 15000))
            << "state " << dlg->GetState();
        EXPECT_FALSE(dlg->bClosing());
        if (row.next == STATE_TEST) {
            // Entering the test state must also start the run. It stays in vReportUserWanIP()
            // until the window closes, so the count is stable at 1.
            EXPECT_TRUE(PumpUntil([&] { return gWork->Count("vReportUserWanIP") == 1; }, 15000));
        }
        if (row.state == STATE_ANNOUNCE && row.button == Btn::Next) {
            EXPECT_TRUE(WEXA::gpCom->bAgreed);
        }
        break;
    case Then::Again:
        // The new run must have recorded run_icmp before send_http_a1, so once the second is seen
        // the first is checked without a wait.
        EXPECT_TRUE(PumpUntil([&] { return gWork->Count("send_http_a1") == 1; }, 15000));
        EXPECT_EQ(gWork->Count("run_icmp"), 1);
        // ClickIn had shown this button, so the new run must have hidden it; a further click of
        // the pointer then cannot start another run.
        EXPECT_FALSE(dlg->ImgNext->IsShown());
        EXPECT_FALSE(dlg->bClosing());
        break;
    case Then::Result:
        ASSERT_EQ(gWork->opened.size(), 1u);
        EXPECT_EQ(gWork->opened[0], kResultUrl);
        EXPECT_FALSE(dlg->bClosing());
        break;
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

std::vector<Row> Table() {
    std::vector<Row> rows = {
        {STATE_VERALARM, Btn::Previous, false, Then::State, STATE_ANNOUNCE},
        {STATE_VERFAIL, Btn::Next, false, Then::Download, 0, "button_d_out.png"},
        {STATE_VERALARM, Btn::Next, false, Then::Download, 0, "button_d_out.png"},
        {STATE_ANNOUNCE, Btn::Next, true, Then::State, STATE_BULLETIN},
        {STATE_ANNOUNCE, Btn::Next, false, Then::State, STATE_TEST},
        {STATE_SHOWRESULT, Btn::Next, false, Then::Again},
        {STATE_BULLETIN, Btn::Next, true, Then::State, STATE_TEST},
        {STATE_VERFAIL, Btn::Cancel, false, Then::Closes, 0, "button_c_out.png"},
        {STATE_VERALARM, Btn::Cancel, false, Then::Closes, 0, "button_c_out.png"},
        {STATE_ANNOUNCE, Btn::Cancel, false, Then::Closes, 0, "button_c_out.png"},
        {STATE_BULLETIN, Btn::Cancel, true, Then::Closes, 0, "button_c_out.png"},
        {STATE_TEST, Btn::Cancel, false, Then::Closes, 0, "button_q_out.png"},
        {STATE_SHOWRESULT, Btn::Cancel, false, Then::Closes, 0, "button_q_out.png"},
        {7, Btn::Cancel, false, Then::State, STATE_ANNOUNCE},
        {STATE_LICENSE, Btn::Cancel, false, Then::State, STATE_ANNOUNCE},
        {STATE_TESTINIT, Btn::Cancel, false, Then::Closes},
        {STATE_UPDATESTATUS, Btn::Cancel, false, Then::Closes},
        {STATE_SHOWRESULT, Btn::Report, false, Then::Result},
        {STATE_ANNOUNCE, Btn::Copyright, false, Then::State, STATE_LICENSE},
    };
    // The rows that do nothing: every other state of the four buttons that
    // act in a few states only.
    const int32_t states[] = {STATE_TESTINIT, STATE_VERFAIL,    STATE_VERALARM,
                              STATE_ANNOUNCE, STATE_BULLETIN,   STATE_TEST,
                              STATE_LICENSE,  STATE_SHOWRESULT, STATE_UPDATESTATUS};
    for (int32_t s : states) {
        if (s != STATE_VERALARM) {
            rows.push_back({s, Btn::Previous, false, Then::Nothing});
        }
        // These five states have Next rows above. A state given a row there must be excluded here
        // too, or the table would expect two different outcomes of the same click.
        if (s != STATE_VERFAIL && s != STATE_VERALARM && s != STATE_ANNOUNCE &&
            s != STATE_SHOWRESULT && s != STATE_BULLETIN) {
            rows.push_back({s, Btn::Next, false, Then::Nothing});
        }
        if (s != STATE_SHOWRESULT) {
            rows.push_back({s, Btn::Report, false, Then::Nothing});
        }
        if (s != STATE_ANNOUNCE) {
            rows.push_back({s, Btn::Copyright, false, Then::Nothing});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, ButtonsTest, ::testing::ValuesIn(Table()));

// The picture a closing button gets before it acts. The handler is called
// with the pointer away, since a pointer over the button brings its hover
// picture back.
class ButtonPictures : public ButtonsTest {};

// Calls the handler directly and checks at once, with no pump in between, so the picture is read
// before the closing window can be deleted.
TEST_P(ButtonPictures, ClosingButtonShowsItsPressedPicture) {
    const Row row = GetParam();
    WEXA::gpCom->announcement = row.bulletin ? "A bulletin." : "";
    sim.MouseMove(wxPoint(1020, 760));
    dlg->SetStatePair(row.state, STATE_TESTINIT);
    Pump(100);
    wxCommandEvent click;
    // In Table() only rows of Next and Cancel name a picture, so whatever is not Next is Cancel; a
    // picture on another button's row would need a branch here.
    if (row.button == Btn::Next) {
        dlg->OnImgNextClick(click);
    } else {
        dlg->OnImgCancelClick(click);
    }
    EXPECT_TRUE(dlg->bClosing());
    EXPECT_TRUE(SamePicture(Control(row.button)->GetBitmapLabel(), row.picture))
        << "the button shows " << row.picture;
}

std::vector<Row> Pictures() {
    std::vector<Row> rows;
    for (const Row& r : Table()) {
        if (*r.picture != '\0') {
            rows.push_back(r);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, ButtonPictures, ::testing::ValuesIn(Pictures()));

using ButtonsOnce = ButtonsTest;

TEST_F(ButtonsOnce, DoubleClickOnNextOfTheResultScreenStartsOneRun) {
    ClickIn(STATE_SHOWRESULT, Btn::Next, 2);
    EXPECT_TRUE(PumpUntil([&] { return gWork->Count("send_http_a1") >= 1; }, 15000));
    // The wait above ends at the first run; this pause gives a second one the time to show up
    // before the counts are checked.
    Pump(300);
    EXPECT_EQ(gWork->Count("run_icmp"), 1);
    EXPECT_EQ(gWork->Count("send_http_a1"), 1);
}

TEST_F(ButtonsOnce, ResultAddressTheBrowserRefusesOpensNothing) {
    WEXA::gpCom->gReport.stResult.result_url = "javascript:alert(1)";
    ClickIn(STATE_SHOWRESULT, Btn::Report);
    EXPECT_TRUE(gWork->opened.empty());
}

TEST_F(ButtonsOnce, RefusedUpdateAddressOpensTheBuiltInDownloadPage) {
    // The blank in the host makes the address unusable. The click must still open one page,
    // VELMAR_DOWNLOAD_PAGE in place of update_url.
    WEXA::gpCom->update_url = "http://bad host/";
    ClickIn(STATE_VERFAIL, Btn::Next);
    ASSERT_EQ(gWork->opened.size(), 1u);
    EXPECT_EQ(gWork->opened[0], VELMAR_DOWNLOAD_PAGE);
}

// A hook that, while the error box is open, clicks Cancel's handler and
// asks for a second error exit: neither may do anything more.
class ReenteringBox : public wxModalDialogHook {
public:
    explicit ReenteringBox(velmar_3Dialog& d) : dlg(d) { Register(); }
    ~ReenteringBox() override { Unregister(); }
    int boxes = 0;

protected:
    int Enter(wxDialog*) override {
        ++boxes;
        wxCommandEvent click;
        dlg.OnImgCancelClick(click);
        dlg.show_error_and_exit(10);
        // Asks once from the main thread and once from a worker. The join blocks the main thread,
        // so show_error_and_exit() has to return without waiting for it, or the test would hang
        // here.
        std::thread([this] { dlg.show_error_and_exit(8); }).join();
        // Serves whatever the two requests queued while the first box still counts as open.
        Pump(100);
        // Any value but wxID_NONE answers the dialog without showing it, so nobody has to press a
        // button.
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

private:
    velmar_3Dialog& dlg;
};

TEST_F(ButtonsOnce, ErrorExitIsCarriedOutOnceAndCancelDuringItDoesNothingMore) {
    dlg->SetStatePair(STATE_TEST, STATE_TESTINIT);
    ReenteringBox hook(*dlg);
    // The three requests carry different codes, 7, 10 and 8, so the exit status tells which one
    // was carried out: the first must win.
    std::thread([this] { dlg->show_error_and_exit(7); }).join();
    EXPECT_TRUE(PumpUntil([&] { return dlg->bClosing(); }, 15000));
    Pump(300);
    EXPECT_EQ(hook.boxes, 1);
    EXPECT_EQ(dlg->iExitStatus(), 7);
    EXPECT_TRUE(gWork->Calls().empty());
}

TEST(ButtonsEnd, NoToolkitAssertions) {
    EXPECT_EQ(uitest::AssertionCount(), 0);
}

} // namespace

// The hidden keys typed for real under Xvfb: the ticket-code dialog on the
// agreement screen, the QR dialog on the result screen (read back with
// zbarimg), and nothing on the other screens.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/time.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flow/qr_text.h"
#include "ui/qrcode_dialog.h"
#include "ui/report_dialog.h"
#include "ui/velmar_3Dialog.h"
#include "ui_env.h"
#include "x11_shot.h"

using uitest::Mapped;
using uitest::Pump;
using uitest::PumpUntil;

namespace {

// Steps run one after another from a timer, so they run inside a modal
// dialog's own loop; a step returns true when it is done.
class Script {
public:
    using Step = std::function<bool()>;
    // A step that lets the dialog's loop run for about ms milliseconds.
    static Step Wait(int ms) {
        return [end = std::make_shared<wxLongLong>(0), ms] {
            if (*end == 0) {
                *end = wxGetLocalTimeMillis() + ms;
            }
            return wxGetLocalTimeMillis() >= *end;
        };
    }
    void Start(std::vector<Step> steps) {
        m_steps = std::move(steps);
        m_at = 0;
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        m_timer.Start(25);
    }
    bool Done() const { return m_at >= m_steps.size(); }
    void Stop() { m_timer.Stop(); }

private:
    void Tick() {
        if (Done() || m_busy) {
            return;
        }
        m_busy = true;
        if (m_steps[m_at]()) {
            ++m_at;
        }
        m_busy = false;
        if (Done()) {
            m_timer.Stop();
        }
    }
    wxTimer m_timer;
    std::vector<Step> m_steps;
    size_t m_at = 0;
    bool m_busy = false;
};

// Answers message boxes with OK (recording them) and lets every other dialog
// show, remembering it.
class DialogWatch : public wxModalDialogHook {
public:
    DialogWatch() { Register(); }
    ~DialogWatch() override { Unregister(); }
    std::vector<wxString> messages, captions;
    std::vector<wxDialog*> opened;
    wxDialog* open = nullptr;
    std::function<void(wxDialog*)> onOpen;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog); box != nullptr) {
            messages.push_back(box->GetMessage());
            captions.push_back(box->GetTitle());
            return wxID_OK;
        }
        opened.push_back(dialog);
        open = dialog;
        if (onOpen) {
            onOpen(dialog);
        }
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == open) {
            open = nullptr;
        }
    }
};

wxString U8(const char* s) {
    return wxString::FromUTF8(s);
}

// The screen under a window's client area.
uitest::Shot ClientShot(wxWindow* w) {
    const wxPoint at = w->ClientToScreen(wxPoint(0, 0));
    const wxSize size = w->GetClientSize();
    return uitest::TakeShot(at.x, at.y, size.x, size.y);
}

std::string SavePng(const uitest::Shot& s, const std::string& name) {
    const char* dir = std::getenv("VELMAR_BUILD_DIR");
    const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
    wxImage img(s.width, s.height);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const uint32_t c = s.at(x, y);
            img.SetRGB(x, y, (c >> 16) & 255, (c >> 8) & 255, c & 255);
        }
    }
    img.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

// What zbarimg reads in a picture: the symbols' data, one per line.
std::string Zbar(const std::string& png) {
    const std::string cmd =
        "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    while (pipe && fgets(buf, sizeof buf, pipe.get()) != nullptr) {
        out += buf;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// The text of the first trace line that starts with prefix (after "%X: ").
std::string TraceValue(const std::string& log, const std::string& prefix) {
    const size_t at = log.find(prefix);
    if (at == std::string::npos) {
        return {};
    }
    const size_t from = at + prefix.size();
    return log.substr(from, log.find('\n', from) - from);
}

class KeysTest : public uitest::WindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(uitest::WindowTest::SetUp());
        // Keyboard focus follows the pointer: keep it over the window.
        sim.MouseMove(dlg->ClientToScreen(wxPoint(260, 20)));
        Pump(150);
    }

    // A screen as far as the keys are concerned: the state, and the control
    // holding the focus shown (the text box on the agreement screen, the
    // Report button on the result screen).
    void Screen(int32_t state, bool memo) {
        dlg->SetStatePair(state, STATE_TESTINIT);
        dlg->MemoAnouncement->Show(memo);
        dlg->ImgReport->Show(!memo);
        (memo ? static_cast<wxWindow*>(dlg->MemoAnouncement) : dlg->ImgReport)->SetFocus();
        Pump(150);
    }

    // Types the keys; the dialog they open runs its script to the end.
    void Type(const std::function<void()>& keys, Script& script, int ms = 20000) {
        const size_t before = watch.opened.size();
        keys();

        EXPECT_TRUE(PumpUntil(
            [&] { return watch.opened.size() > before && script.Done() && watch.open == nullptr; },
            ms));
        if (watch.open != nullptr) {
            watch.open->EndModal(wxID_CANCEL);
            Pump(200);
        }
        script.Stop();
    }

    wxUIActionSimulator sim;
    DialogWatch watch;
};

const auto Wait = Script::Wait;

void Click(wxUIActionSimulator& sim, wxWindow* w) {
    sim.MouseMove(w->ClientToScreen(wxPoint(w->GetSize().x / 2, w->GetSize().y / 2)));
    sim.MouseClick();
}

const char* const kCode = "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6Y2JiODFjODM=";

TEST_F(KeysTest, BackspaceRTypedOnTheAgreementScreenOpensTheTicketDialogAndStoresTheTrimmedCode) {
    Screen(STATE_ANNOUNCE, true);
    WEXA::gpCom->szReportCode = "";
    Script script;
    reportDialog* rd = nullptr;
    std::string shotPath;
    std::vector<std::string> problems;
    watch.onOpen = [&](wxDialog* d) {
        rd = dynamic_cast<reportDialog*>(d);
        if (rd == nullptr) {
            return;
        }
        script.Start({
            [&] { return Mapped(rd) && Mapped(rd->btnCancel); },
            Wait(200),
            [&] {
                // Controls at their places, OK disabled until a check passes.
                auto at = [&](wxWindow* w, int x, int y, const char* name) {
                    if (w->GetPosition() != wxPoint(x, y)) {
                        problems.push_back(std::string(name) + " not at its place");
                    }
                };
                at(rd->lblPrompt, 20, 50, "lblPrompt");
                at(rd->txtReportCode, 20, 80, "txtReportCode");
                at(rd->btnOK, 480, 120, "btnOK");
                at(rd->btnCheck, 580, 120, "btnCheck");
                at(rd->btnCancel, 680, 120, "btnCancel");
                if (rd->txtReportCode->GetSize() != wxSize(750, 25)) {
                    problems.push_back("txtReportCode not 750 by 25");
                }
                if (rd->btnOK->IsEnabled()) {
                    problems.push_back("OK enabled at start");
                }
                if (!rd->txtReportCode->GetValue().empty()) {
                    problems.push_back("text not empty at start");
                }
                rd->txtReportCode->SetFocus();
                Click(sim, rd->txtReportCode);
                return true;
            },
            [&] {
                sim.Text((std::string("  ") + kCode + "  ").c_str());
                return true;
            },
            [&] { return rd->txtReportCode->GetValue() == U8("  ") + kCode + "  "; },
            [&] {
                shotPath = SavePng(ClientShot(rd), "keys_ticket_dialog.png");
                Click(sim, rd->btnCheck);
                return true;
            },
            [&] { return watch.messages.size() == 1 && rd->btnOK->IsEnabled(); },
            [&] {
                // A change after the check does not change what is stored.
                rd->txtReportCode->ChangeValue("changed");
                Click(sim, rd->btnOK);
                return true;
            },
        });
    };
    Type(
        [&] {
            sim.Char(WXK_BACK);
            sim.Char('r');
        },
        script);
    ASSERT_EQ(watch.opened.size(), 1u);
    EXPECT_NE(rd, nullptr);
    for (const std::string& p : problems) {
        ADD_FAILURE() << p;
    }
    ASSERT_EQ(watch.messages.size(), 2u);
    EXPECT_EQ(watch.messages[0], U8("檢查正確"));
    EXPECT_EQ(watch.messages[1], U8("完成設定"));
    EXPECT_EQ(watch.captions[0], "Message");
    EXPECT_EQ(WEXA::gpCom->szReportCode, kCode);
    EXPECT_EQ(dlg->iPrevKeyCode, 'R');
    // Focus back on the text box once the dialog is gone.
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == dlg->MemoAnouncement; }, 15000));
    std::fprintf(stderr, "ticket dialog shot: %s\n", shotPath.c_str());
    WEXA::gpCom->szReportCode = "";
}

TEST_F(KeysTest, FailedOrEmptyCodeCannotBeConfirmedAndCancelStoresNothing) {
    Screen(STATE_ANNOUNCE, true);
    WEXA::gpCom->szReportCode = "earlier";
    Script script;
    reportDialog* rd = nullptr;
    bool okAfterFail = true, okAfterEmpty = true;
    auto changed = std::make_shared<std::atomic<bool>>(false);
    auto check = [&] {
        wxCommandEvent click(wxEVT_BUTTON, rd->btnCheck->GetId());
        click.SetEventObject(rd->btnCheck);
        rd->btnCheck->GetEventHandler()->ProcessEvent(click);
    };
    watch.onOpen = [&](wxDialog* d) {
        rd = dynamic_cast<reportDialog*>(d);
        script.Start({
            [&] { return Mapped(rd); },
            [&] {
                rd->txtReportCode->ChangeValue(kCode);
                check(); // passes
                rd->txtReportCode->ChangeValue(U8("VFYy*DIx"));
                check(); // fails: OK goes off again
                okAfterFail = rd->btnOK->IsEnabled();
                // An OK that reaches the handler anyway stores nothing.
                wxCommandEvent ok(wxEVT_BUTTON, rd->btnOK->GetId());
                rd->OnbtnOKClick(ok);
                rd->txtReportCode->ChangeValue("");
                check();
                okAfterEmpty = rd->btnOK->IsEnabled();
                // The step thread may change the state while the dialog is
                // open: the key handler holds no lock on it.
                std::thread([changed, d = dlg] {
                    d->SetStatePair(STATE_ANNOUNCE, STATE_TESTINIT);
                    *changed = true;
                }).detach();
                return true;
            },
            [&] { return changed->load(); },
            [&] {
                Click(sim, rd->btnCancel);
                return true;
            },
        });
    };
    // The second sequence: R, then Home.
    Type(
        [&] {
            sim.Char('r');
            sim.Char(WXK_HOME);
        },
        script);
    ASSERT_EQ(watch.opened.size(), 1u);
    EXPECT_TRUE(changed->load()) << "state lock held while the dialog was open";
    EXPECT_FALSE(okAfterFail);
    EXPECT_FALSE(okAfterEmpty);
    ASSERT_EQ(watch.messages.size(), 3u);
    EXPECT_EQ(watch.messages[0], U8("檢查正確"));
    EXPECT_EQ(watch.messages[1], U8("報峻碼錯誤，請重新輸入"));
    EXPECT_EQ(watch.messages[2], U8("請輸入報峻碼"));
    EXPECT_EQ(WEXA::gpCom->szReportCode, "earlier");
    WEXA::gpCom->szReportCode = "";
}

TEST_F(KeysTest, RThenHomeOnTheResultScreenShowsTheScrambledResultAsAQrCode) {
    Screen(STATE_SHOWRESULT, false);
    WEXA::gpCom->gReport.stResult.flags = "AP-20261216130-X";
    WEXA::gpCom->gReport.stResult.itime = "2026/12/16 13:00:00";
    WEXA::gpCom->DL_FTP_speed = 51234.56;
    WEXA::gpCom->UL_FTP_speed = 10345;
    uitest::StderrCapture capture;
    Script script;
    wxDialog* qd = nullptr;
    wxPoint qrAt;
    wxSize qrSize;
    std::string shotPath;
    bool isQr = false;
    watch.onOpen = [&](wxDialog* d) {
        qd = d;
        isQr = dynamic_cast<qrcodeDialog*>(d) != nullptr;
        script.Start({
            [&] { return Mapped(qd); },
            Wait(300),
            [&] {
                qd->Refresh();
                qd->Update();
                qrAt = qd->GetPosition();
                qrSize = qd->GetSize();
                shotPath = SavePng(ClientShot(qd), "keys_qr_dialog.png");
                qd->Close();
                return true;
            },
        });
    };
    const wxPoint mainAt = dlg->GetPosition();
    Type(
        [&] {
            sim.Char('r', wxMOD_SHIFT);
            sim.Char(WXK_HOME);
        },
        script);
    ASSERT_EQ(watch.opened.size(), 1u);
    EXPECT_TRUE(isQr);
    EXPECT_EQ(qrAt, mainAt + wxPoint(320, 100));
    EXPECT_EQ(qrSize, wxSize(420, 440));
    const std::string log = capture.Text();
    const std::string text = TraceValue(log, "[OnKeyDown] QR text: ");
    const std::string scrambled = TraceValue(log, "[OnKeyDown] QR code: ");
    EXPECT_EQ(text, "AP-20261216130-X;2026/12/16 13:00:00;51234.56;10345.00");
    ASSERT_FALSE(scrambled.empty()) << log;
    EXPECT_EQ(Zbar(shotPath), scrambled) << shotPath;
    EXPECT_EQ(WEXA::szUnscrambleQrText(wxString(Zbar(shotPath))), wxString(text));
    std::fprintf(stderr, "qr dialog shot: %s\n", shotPath.c_str());
}

// On the real result screen the focus timer runs and the Report button has
// the focus; the dialog stays open well past two of the timer's seconds and
// stays on top, so that the screen itself shows the whole code.
TEST_F(KeysTest, QrDialogStaysAboveTheResultScreenWhileTheFocusTimerRuns) {
    WEXA::ReportInfo& rep = WEXA::gpCom->gReport;
    rep.stResult = WEXA::ReportResult{};
    rep.stResult.flags = "AP-0A1B2C3D4E5-X";
    rep.stResult.itime = "2026/12/16 22:30:00";
    rep.stResult.result_url = "http://portal.velmar.example/result";
    rep.stResult.Result_Hide = 4;
    rep.bReportOK = true;
    WEXA::gpCom->DL_FTP_speed = 48000;
    WEXA::gpCom->UL_FTP_speed = 9000.5;
    dlg->showresult();
    ASSERT_TRUE(PumpUntil([&] { return Mapped(dlg->ImgReport); }, 5000));
    Pump(300);
    ASSERT_TRUE(dlg->TimerSetFocus.IsRunning());
    ASSERT_EQ(wxWindow::FindFocus(), dlg->ImgReport);
    // The keys go to the window that holds the display's focus, as typed
    // by a person's tool, not to the one under the pointer.
    uitest::GiveInputFocus(dlg->GetHandle());
    uitest::StderrCapture capture;
    Script script;
    wxDialog* qd = nullptr;
    std::string shotPath;
    int qrLevel = -1, mainLevel = -1;
    watch.onOpen = [&](wxDialog* d) {
        qd = d;
        script.Start({
            [&] { return Mapped(qd); },
            Wait(2600),
            [&] {
                // What the screen shows where the dialog is, whatever lies
                // on top.
                const wxPoint at = qd->ClientToScreen(wxPoint(0, 0));
                const wxSize size = qd->GetClientSize();
                shotPath = SavePng(uitest::TakeShot(at.x, at.y, size.x, size.y),
                                   "keys_qr_over_result.png");
                const std::vector<uitest::TopWindow> tops = uitest::MappedTopWindows();
                for (size_t i = 0; i < tops.size(); ++i) {
                    if (tops[i].title == "QRcode") {
                        qrLevel = static_cast<int>(i);
                    } else if (tops[i].title == std::string(dlg->GetTitle().utf8_str())) {
                        mainLevel = static_cast<int>(i);
                    }
                }
                qd->Close();
                return true;
            },
        });
    };
    Type(
        [&] {
            sim.Char('r');
            sim.Char(WXK_HOME);
        },
        script);
    ASSERT_EQ(watch.opened.size(), 1u);
    EXPECT_TRUE(dlg->TimerSetFocus.IsRunning());
    // Bottom first: the dialog above the main window.
    EXPECT_GT(qrLevel, mainLevel);
    EXPECT_GE(mainLevel, 0);
    const std::string scrambled = TraceValue(capture.Text(), "[OnKeyDown] QR code: ");
    ASSERT_FALSE(scrambled.empty());
    EXPECT_EQ(Zbar(shotPath), scrambled) << shotPath;
    EXPECT_EQ(WEXA::szUnscrambleQrText(wxString(Zbar(shotPath))),
              wxString("AP-0A1B2C3D4E5-X;2026/12/16 22:30:00;48000.00;9000.50"));
    std::fprintf(stderr, "qr dialog over the result screen: %s\n", shotPath.c_str());
    rep = WEXA::ReportInfo{};
}

TEST_F(KeysTest, QrTextTooLongForASymbolOpensAnEmptyDialogAndSaysSo) {
    Screen(STATE_SHOWRESULT, false);
    WEXA::gpCom->gReport.stResult.flags = wxString(std::string(800, 'F'));
    WEXA::gpCom->gReport.stResult.itime = "t";
    uitest::StderrCapture capture;
    Script script;
    wxDialog* qd = nullptr;
    int dark = -1;
    watch.onOpen = [&](wxDialog* d) {
        qd = d;
        script.Start({
            [&] { return Mapped(qd); },
            Wait(300),
            [&] {
                qd->Refresh();
                qd->Update();
                const uitest::Shot s = ClientShot(qd);
                dark = 0;
                for (uint32_t c : s.rgb) {
                    dark += c == 0;
                }
                qd->Close();
                return true;
            },
        });
    };
    Type(
        [&] {
            sim.Char(WXK_DELETE);
            sim.Char('r');
        },
        script);
    ASSERT_EQ(watch.opened.size(), 1u);
    EXPECT_EQ(dark, 0);
    EXPECT_NE(capture.Text().find("[render] no QR symbol"), std::string::npos);
    WEXA::gpCom->gReport.stResult.flags = "";
}

TEST_F(KeysTest, OtherScreensOpenNothingAndTheFocusGoesToTheTextBox) {
    for (int32_t state :
         {STATE_TEST, STATE_BULLETIN, STATE_LICENSE, STATE_TESTINIT, STATE_VERFAIL}) {
        SCOPED_TRACE(state);
        Screen(state, true);
        dlg->ImgCancel->Show();
        dlg->ImgCancel->SetFocus();
        Pump(100);
        sim.Char(WXK_BACK);
        sim.Char('r');
        sim.Char(WXK_HOME);
        EXPECT_TRUE(PumpUntil([&] { return dlg->iPrevKeyCode == WXK_HOME; }, 15000));
        EXPECT_EQ(wxWindow::FindFocus(), dlg->MemoAnouncement);
    }
    // And on the agreement screen a broken sequence opens nothing either:
    // R then Backspace, Delete then Shift+R.
    Screen(STATE_ANNOUNCE, true);
    sim.Char('r');
    sim.Char(WXK_BACK);
    sim.Char(WXK_DELETE);
    sim.Char('r', wxMOD_SHIFT);
    EXPECT_TRUE(PumpUntil([&] { return dlg->iPrevKeyCode == 'R'; }, 15000));
    Pump(200);
    EXPECT_TRUE(watch.opened.empty());
}

// Two result screens one after the other, the keys typed on each within
// its first second, before the focus timer's first tick: on the first the
// Report button has the focus, the next one has no Report button (its
// report failed). The QR dialog opens both times, because every key leaves
// the focus on the text box, which takes the keys while hidden, and not on
// a button that the next screen hides.
TEST_F(KeysTest, KeysTypedAtOnceOnTheNextResultScreenOpenTheQrDialog) {
    WEXA::ReportInfo& rep = WEXA::gpCom->gReport;
    WEXA::gpCom->DL_FTP_speed = 48000;
    WEXA::gpCom->UL_FTP_speed = 9000.5;
    using Clock = std::chrono::steady_clock;
    Clock::time_point shown{}, opened{};
    // Ticks of the focus timer since the screen showed, for the record.
    auto ticks = std::make_shared<int>(0);
    dlg->Bind(
        wxEVT_TIMER,
        [ticks](wxTimerEvent& e) {
            ++*ticks;
            e.Skip();
        },
        dlg->TimerSetFocus.GetId());
    auto resultScreen = [&](bool reportOK) {
        rep = WEXA::ReportInfo{};
        rep.bReportOK = reportOK;
        if (reportOK) {
            rep.stResult.flags = "AP-0A1B2C3D4E5-X";
            rep.stResult.itime = "2026/12/16 22:30:00";
            rep.stResult.result_url = "http://portal.velmar.example/result";
        }
        bool handled = false;
        dlg->showresult();
        dlg->CallAfter([&] {
            handled = true;
            shown = Clock::now();
            *ticks = 0;
        });
        ASSERT_TRUE(PumpUntil([&] { return handled && Mapped(dlg->ImgNext); }, 5000));
    };
    int qrDialogs = 0;
    watch.onOpen = [&](wxDialog* d) {
        opened = Clock::now();
        qrDialogs += dynamic_cast<qrcodeDialog*>(d) != nullptr;
        // Closed from its own loop, as a person closes it.
        d->CallAfter([d] { d->Close(); });
    };
    auto typeSequence = [&](const char* screen) {
        const size_t before = watch.opened.size();
        // The window manager gives the display's focus back to the window.
        uitest::GiveInputFocus(dlg->GetHandle());
        sim.Char('r');
        sim.Char(WXK_HOME);
        const bool open =
            PumpUntil([&] { return watch.opened.size() > before && watch.open == nullptr; }, 3000);
        EXPECT_TRUE(open) << "no QR dialog on the " << screen;
        std::printf("%s: QR dialog opened %.0f ms after the screen, %d ticks of the focus timer\n",
                    screen,
                    open ? std::chrono::duration<double, std::milli>(opened - shown).count() : -1.0,
                    *ticks);
        return open;
    };
    resultScreen(true);
    ASSERT_EQ(wxWindow::FindFocus(), dlg->ImgReport);
    ASSERT_TRUE(typeSequence("first result screen"));
    resultScreen(false);
    ASSERT_FALSE(dlg->ImgReport->IsShown());
    typeSequence("next result screen");
    EXPECT_EQ(watch.opened.size(), 2u);
    EXPECT_EQ(qrDialogs, 2);
    EXPECT_EQ(wxWindow::FindFocus(), dlg->MemoAnouncement);
    rep = WEXA::ReportInfo{};
}

TEST(KeysEnd, NoToolkitAssertions) {
    EXPECT_EQ(uitest::AssertionCount(), 0);
}

} // namespace

/*
 * Starts the GUI toolkit once for the test program and gives window tests their fixture, event
 * pump, stderr capture and timing. The environment's start-up replaces the window's run starter,
 * so the windows that the fixture then creates stay on the connecting screen. Waiting goes through
 * PumpUntil, which turns the event loop on the calling thread; LoopWatch relies on those turns,
 * because its timeout fires only from the loop. The helpers that redirect something global, the
 * command runner or standard error, put it back in their destructors.
 */
#include "ui_env.h"

#include "gCommon.h"
#include "ui/velmar_3Dialog.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace uitest {

namespace {

std::atomic<int> gAsserts{0};

void vCountAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ++gAsserts;
    std::fprintf(
        stderr, "wx assertion %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
        static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
        static_cast<const char*>(msg.utf8_str()));
}

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "ui_test";
        static char* argv[] = {arg0, nullptr};
        // The application object must be set before wxEntryStart, which otherwise creates one of
        // its own.
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no X display";
        wxTheApp->CallOnInit();
        wxSetAssertHandler(vCountAssert);
        wxInitAllImageHandlers();
        // A window made here never starts a run (the run would ask the
        // built-in hosts): it only shows the screen a run starts with.
        velmar_3Dialog::fnStartRun = [](velmar_3Dialog& dialog) {
            dialog.EnterState(STATE_TESTINIT);
            dialog.vShowConnecting();
        };
    }
    void TearDown() override { wxEntryCleanup(); }
};

// Registered during static initialisation, so it is in place before the tests run; googletest
// takes ownership of the object.
[[maybe_unused]] auto* const gEnv = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

int AssertionCount() {
    return gAsserts.load();
}

ActiveNics::ActiveNics(int active) : m_saved(WEXA::command_runner()) {
    // The lambda holds its own copy of the earlier runner, so it does not depend on this object.
    // Only the single word "ifconfig" is answered here; the same command with arguments goes on to
    // that runner.
    WEXA::command_runner() = [active, next = m_saved](const std::vector<std::string>& words) {
        if (words.size() == 1 && words[0] == "ifconfig") {
            WEXA::CmdOutput o;
            o.bStarted = true;
            for (int i = 0; i < active; ++i) {
                o.lines.push_back("\tstatus: active");
            }
            return o;
        }
        return next(words);
    };
}

ActiveNics::~ActiveNics() {
    WEXA::command_runner() = m_saved;
}

void WindowTest::SetUp() {
    // Must precede the window: its constructor checks for an active interface and ends with error
    // 8 when there is none.
    m_nics = std::make_unique<ActiveNics>(1);
    WEXA::gpCom->AutoTest = false;
    dlg = new velmar_3Dialog(nullptr, -1);
    dlg->Show();
    ASSERT_TRUE(PumpUntil([this] { return Mapped(dlg); }, 15000));
}

void WindowTest::TearDown() {
    if (dlg != nullptr) {
        dlg->Destroy();
        dlg = nullptr;
    }
    // Destroy defers the deletion of a top-level window to the event loop, so the loop turns
    // before the faked interface goes away.
    Pump(50);
    m_nics.reset();
}

wxString Repeated(const wxString& unit, size_t chars) {
    wxString s;
    s.reserve(chars + unit.length());
    // Overshoots by less than one unit, then trims: 25 characters of a ten-letter unit grow to 30
    // and are cut to 25. The unit must not be empty, as only growth ends the loop.
    while (s.length() < chars) {
        s += unit;
    }
    s.Truncate(chars);
    return s;
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

LoopWatch::LoopWatch()
    : m_last(std::chrono::steady_clock::now()), m_lastCpu(ThreadCpuMs()),
      m_source(g_timeout_add_full(G_PRIORITY_DEFAULT, 5, &LoopWatch::Tick, this, nullptr)) {}

LoopWatch::~LoopWatch() {
    Stop();
}

int LoopWatch::Tick(void* self) {
    auto* w = static_cast<LoopWatch*>(self);
    const auto now = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuMs();
    w->m_worst.wallMs = std::max(
        w->m_worst.wallMs, std::chrono::duration<double, std::milli>(now - w->m_last).count());
    // The two maxima are kept separately and may come from different gaps.
    w->m_worst.cpuMs = std::max(w->m_worst.cpuMs, cpu - w->m_lastCpu);
    w->m_last = now;
    w->m_lastCpu = cpu;
    return G_SOURCE_CONTINUE;
}

Stretch LoopWatch::Stop() {
    // Clearing the id lets the destructor call Stop again after an explicit call without removing
    // the source twice.
    if (m_source != 0) {
        g_source_remove(m_source);
        m_source = 0;
    }
    return m_worst;
}

bool Mapped(const wxWindow* w) {
    return w != nullptr && w->GetHandle() != nullptr && gtk_widget_get_mapped(w->GetHandle());
}

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (wxTheApp != nullptr) {
            wxTheApp->ProcessPendingEvents();
        }
        wxYield();
        wxLog::FlushActive();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the deadline, so a condition met during the last sleep, or a wait of 0
    // ms, still counts.
    return done();
}

StderrCapture::StderrCapture() {
    char tmpl[] = "/tmp/ui_stderr_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) {
        return;
    }
    m_path = tmpl;
    // Text buffered so far must reach the old stderr before descriptor 2 changes target.
    std::fflush(stderr);
    m_saved = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    if (m_saved >= 0) {
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
    }
    if (!m_path.empty()) {
        unlink(m_path.c_str());
    }
}

std::string StderrCapture::Text() {
    wxLog::FlushActive();
    std::fflush(stderr);
    // Opens the file afresh, so each call returns everything since the capture began.
    std::ifstream in(m_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int MessageBoxRecorder::Enter(wxDialog* dialog) {
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog); box != nullptr) {
        boxes.push_back({box->GetTitle(), box->GetMessage(), box->GetMessageDialogStyle()});
    } else {
        boxes.push_back({dialog->GetTitle(), wxString(), 0});
    }
    // Any result other than wxID_NONE makes ShowModal return it at once without showing the
    // dialog.
    return wxID_OK;
}

} // namespace uitest

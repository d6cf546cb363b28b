// Shared set-up of the window tests: a GUI toolkit started once per test
// program, an event pump, stderr capture for trace lines and a hook that
// answers message boxes instead of showing them.
#pragma once

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/string.h>
#include <wx/window.h>

#include "measure/inspect.h"
#include "support/build_kind.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class velmar_3Dialog;

namespace uitest {

// Runs pending events and toolkit work for about `ms` milliseconds.
void Pump(int ms);
// Pumps until `done` holds or `ms` milliseconds pass; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int ms);
// Whether the toolkit has mapped the window on the X display (a map notice
// that arrives after a hide marks a window shown again, so tests that hide
// or close one wait for this first).
bool Mapped(const wxWindow* w);

// Sends standard error to a temporary file while alive; Text() returns what
// was written so far (trace lines included).
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string Text();

private:
    int m_saved = -1;
    std::string m_path;
};

// Answers every message box with OK and records it.
class MessageBoxRecorder : public wxModalDialogHook {
public:
    struct Box {
        wxString caption, message;
        long style = 0;
    };
    MessageBoxRecorder() { Register(); }
    ~MessageBoxRecorder() override { Unregister(); }
    std::vector<Box> boxes;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
};

// Toolkit assertions seen since start (they are counted, not shown).
int AssertionCount();

// While alive, the interface count asks a runner that answers "ifconfig"
// with `active` active interfaces; every other command goes to the runner
// in place before. Restores that runner at the end.
class ActiveNics {
public:
    explicit ActiveNics(int active);
    ~ActiveNics();
    ActiveNics(const ActiveNics&) = delete;
    ActiveNics& operator=(const ActiveNics&) = delete;

private:
    WEXA::CommandRunner m_saved;
};

// `unit` repeated up to `chars` characters.
wxString Repeated(const wxString& unit, size_t chars);

// Processor time this thread has used, in milliseconds.
double ThreadCpuMs();

// The longest stretch of the window's thread between two turns of its event
// loop: how long a click would have waited.
struct Stretch {
    double wallMs = 0; // on the clock
    double cpuMs = 0;  // the most processor time the thread used in one
};

// While running, a timeout of the loop's default priority, the one of input
// events, times the gaps between the loop's turns.
class LoopWatch {
public:
    LoopWatch();
    ~LoopWatch();
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;
    // Ends the timing; the longest stretch seen.
    Stretch Stop();

private:
    static int Tick(void* self);
    Stretch m_worst;
    std::chrono::steady_clock::time_point m_last;
    double m_lastCpu = 0;
    unsigned m_source = 0;
};

// The half second the window may be held, and the share of it the processor
// time of one stretch may take. Processor time tells the cause; the clock
// only has to stay far from the many seconds an unbounded text takes, since
// a loaded machine stretches it. Sanitizer builds run our side of it
// several times slower.
inline constexpr double kHoldLimitMs = 500;
inline constexpr double kHoldCpuLimitMs =
    kHoldLimitMs * 0.5 * (velmar_test::kSanitizedBuild ? 4 : 1);
inline constexpr double kHoldWallLimitMs = kHoldLimitMs * 10;

// A main window made, shown and mapped for each test, with one active
// interface; it starts no run (see the environment's start-up). Fixtures
// that need more call SetUp() first under ASSERT_NO_FATAL_FAILURE.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    velmar_3Dialog* dlg = nullptr;

private:
    std::unique_ptr<ActiveNics> m_nics;
};

} // namespace uitest

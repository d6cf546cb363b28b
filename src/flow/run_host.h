// What a test run needs of the window it runs in. The run's steps know the
// window only through this interface: the program's window implements it
// with its posters and locks, a headless test with a recording host.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "flow/run_states.h"

namespace WEXA {

class RunHost {
public:
    virtual ~RunHost() = default;

    // ---- Screens: callable from any thread, each queues one event. ----
    virtual void UpdateProgress(int32_t mode, int32_t position) = 0;
    virtual void DisableAllImgByEvent() = 0;
    virtual void vUpdateStatus() = 0;
    virtual void showresult() = 0;
    virtual void vShowSpeedData() = 0;
    virtual void vStateAnnounce() = 0;
    virtual void vStateVerFail() = 0;
    virtual void vStateVerAlarm() = 0;
    virtual void vStateBulletin() = 0;
    virtual void vStateLicense() = 0;
    // A message box over the window (its caption and text).
    virtual void CallMessageBox(wxString caption, wxString message) = 0;

    // ---- State pair, changed as one step under the window's lock. ----
    virtual int32_t GetState() const = 0;
    // The previous state takes the current one, the current one becomes
    // `state`; returns the state that was left.
    virtual int32_t EnterState(int32_t state) = 0;
    // Waits until the current state is `state`; false when the limit passed
    // or the window began closing first.
    virtual bool bWaitForState(int32_t state, std::chrono::milliseconds limit) = 0;

    // ---- Worker threads. ----
    // Runs body on a worker thread that counts as live until it returns
    // (detached in the program; a test may join it). Starts nothing and
    // returns false once the window is closing.
    virtual bool StartStep(const char* name, std::function<void()> body) = 0;
    // True once the window has begun to close: a step starts nothing new.
    virtual bool bClosing() const = 0;

    // ---- Error exit: any thread; carried out once, on the main thread. ----
    virtual void show_error_and_exit(uint8_t code) = 0;

    // ---- Facts that the main thread collects. ----
    virtual void GetSystemInfoByCmd() = 0;
    virtual bool bWaitSystemInfoByCmd(std::chrono::milliseconds limit) = 0;

    // ---- Start and end of a run (main thread only). ----
    // Hides what the previous state showed, puts every control at its place
    // and draws the connecting screen.
    virtual void vShowConnecting() = 0;
    // Closes the main window (without force), which ends the program.
    virtual void vCloseApp() = 0;
};

} // namespace WEXA

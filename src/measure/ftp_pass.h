// One FTP throughput pass, headless: the window wires its posters into the
// hooks, tests and the bench tool wire their own.
#pragma once

#include "platform/nicstats.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace WEXA {

enum : uint8_t {
    FTP_RESULT_OK = 0,
    FTP_RESULT_NOCONNECT_NOPING = 1,
    FTP_RESULT_NOCONNECT = 2,
    FTP_RESULT_DL_SHORT = 4,
    FTP_RESULT_UL_SHORT = 5,
    FTP_RESULT_DL_FAIL = 7,
    FTP_RESULT_UL_FAIL = 8,
};

struct FtpHooks {
    // Trace line; empty means the settings record's logger.
    std::function<void(const wxString&)> trace;
    // Test state 5 at the start of a pass (with its image reset).
    std::function<void()> enterTestState;
    // Progress: mode 0 upload, 1 download; position 0..100.
    std::function<void(int mode, int position)> updateProgress;
    std::function<void(const wxString& caption, const wxString& text)> messageBox;
    // Started on every third tick; each must return at once (run detached).
    std::function<void()> startTracking;
    std::function<void()> startSystemResource;
    // Interface counters; empty means GetNICStats.
    std::function<NicStats(unsigned int ifindex)> nicStats;
    // Clock of the tick; empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;

    // Wait for the first control connection (10 s in the program).
    std::chrono::milliseconds connectWait{10000};
    // After the tick's QUIT a session that is still running is stopped after
    // this long, so a server that ignores QUIT cannot hold the pass.
    std::chrono::milliseconds quitGrace{1000};
    // Connect time limit of each session attempt, in seconds.
    uint64_t connectTimeoutSec = 10;
    // Control-line silence after which a session is cut off, in seconds.
    uint64_t lineTimeoutSec = 60;
    // Upload backlog bound of each session (see UploadAccount::ulUnsentFloor):
    // the floor in bytes (0, the default: no bound) and the share of the rate
    // in ms.
    uint64_t unsentFloor = 0;
    uint64_t unsentMs = 8;
};

class gCommon;

// What one pass does, read from the parameters of the record before it
// starts: the server and login, the direction, the chunk and session count
// as bounded here, and the download's file.
struct FtpPlan {
    std::string host;
    std::string user;
    std::string password;
    std::string ipVersion;
    wxString mode;         // szTestMode as given
    int direction = 0;     // 1 download, 2 upload, 0 neither
    int64_t requested = 1; // session count of the parameters
    int64_t count = 1;     // at most kFtpMaxSessions
    uint64_t chunk = 0;    // FtpEffectiveChunk of the direction's buffer size
    std::string file;      // download only
    // A control character in the login or file name: no session starts.
    bool unsafe = false;
};

// The plan of a pass from the record's gFtpPara (direction szTestMode, family
// szIPVersion) and AutoTest; reads nothing else and changes nothing.
FtpPlan PlanFtpPass(const gCommon& com);

// Runs the plan against the record's figures and returns the result code,
// also left in ucFtpResult.
uint8_t RunFtpPlan(gCommon& com, const FtpPlan& plan, const FtpHooks& hooks);

// The plan of the record's parameters, run.
uint8_t RunFtpPass(gCommon& com, const FtpHooks& hooks);

// Bounds applied where the parameters are used.
constexpr int64_t kFtpMaxSessions = 64;
constexpr uint64_t kFtpDefaultChunk = 32768;
constexpr uint64_t kFtpMaxChunk = 16ull * 1024 * 1024;
uint64_t FtpEffectiveChunk(int64_t requested);

} // namespace WEXA

// The one-second sampling tick of an FTP pass, apart from the timer that
// drives it so that it can be fed scripted counters.
#pragma once

#include "measure/ftp_pass.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace WEXA {

// What the tick sees of the running sessions.
class FtpTickSessions {
public:
    virtual ~FtpTickSessions() = default;
    virtual std::size_t count() const = 0;
    virtual uint64_t id(std::size_t i) const = 0;
    // Counter of the direction: 1 bytes received, 2 bytes sent that the peer
    // has acknowledged.
    virtual uint64_t bytes(std::size_t i, int direction) const = 0;
    virtual void quit(std::size_t i) = 0;
};

class FtpTick {
public:
    // direction: 1 download, 2 upload. The figures and results go into the
    // record's pass fields. The hooks are used as given (their empty members
    // fall back to the program's defaults).
    FtpTick(gCommon& com, int direction, const FtpHooks& hooks, FtpTickSessions& sessions);

    // One run of the tick; true when the timer is to be armed again.
    bool run();

    // Tick context.
    int32_t iTickCount = 0;
    double dInterval = 0;
    std::chrono::steady_clock::time_point tpNow{};

    // Ticks before the first byte of the pass (a slow login) neither count
    // as warm-up nor, up to kMaxWaitMs of them, against the test time.
    static constexpr double kMaxWaitMs = 10000.0;
    // Readings of the counters that took longer than this are taken again,
    // up to kReadingTries in all (stTakeReadings).
    static constexpr std::chrono::microseconds kReadingStretch{2000};
    static constexpr int kReadingTries = 3;
    int32_t iDataTicks = 0; // ticks so far with a total above 0
    double dWaitTime = 0;   // ms of ticks with a total of 0

private:
    struct Figures;
    struct NicSample;

    void trace(const wxString& s) const;
    void progress(int position) const;

    // The parts of one run, in order.
    void vStartSideRequests() const;
    struct Readings;
    Readings stTakeReadings() const;
    void vMeasureInterval(const Figures& f, const Readings& r);
    void vSumSessions(const Figures& f, const Readings& r);
    int64_t iApplicationKbit(const Figures& f);
    NicSample stReadInterface(const Figures& f, const Readings& r);
    // Books the second as accepted or rejected; true when the pass ends
    // (success tells which way).
    bool bBookSecond(const Figures& f, int64_t appKbit, const NicSample& nic, bool& success);
    double dFailLimit(const Figures& f) const;
    void vEndPass(const Figures& f, bool success);

    gCommon& com;
    int iDirection;
    const FtpHooks& hooks;
    FtpTickSessions& sessions;
};

} // namespace WEXA

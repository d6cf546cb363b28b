// Test support: what one pass's trace says of its logins, for the server
// test and the bench tool alike. A server with slow password hashing
// (pure-ftpd's default) can outlast the pass's waiting allowance on a
// loaded machine; the pass then rightly ends by fail time, and that cause,
// told apart here, is the only one that earns a pass another try.
#pragma once

#include "measure/ftp_tick.h"

#include <wx/string.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace vtest {

class LoginWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How long a pass waits for its first byte beyond its test time.
    static constexpr std::chrono::duration<double, std::milli> kAllowance{
        WEXA::FtpTick::kMaxWaitMs};

    // Every trace line of the pass, from any of its threads; the watch's
    // clock starts when it is made, just before the pass.
    void see(const wxString& line) {
        std::lock_guard<std::mutex> l(m);
        if (!firstLogin && line.Contains("Received: 230")) {
            firstLogin = Clock::now() - start;
        }
        passwordAsked = passwordAsked || line.Contains("Received: 331");
    }
    // The server asked for the password and its first 230 came only after
    // the waiting allowance, or not within the pass: the login, not the
    // transfer, took the pass's time.
    bool LoginOutlastedTheAllowance() const {
        std::lock_guard<std::mutex> l(m);
        return passwordAsked && (!firstLogin || *firstLogin >= kAllowance);
    }
    bool PasswordAsked() const {
        std::lock_guard<std::mutex> l(m);
        return passwordAsked;
    }
    // From the start to the first 230, in ms; below 0 when none came.
    double FirstLoginMs() const {
        std::lock_guard<std::mutex> l(m);
        return firstLogin ? std::chrono::duration<double, std::milli>(*firstLogin).count() : -1.0;
    }

private:
    mutable std::mutex m;
    const Clock::time_point start = Clock::now();
    std::optional<Clock::duration> firstLogin;
    bool passwordAsked = false;
};

} // namespace vtest

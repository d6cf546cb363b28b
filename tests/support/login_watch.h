// Test support: what one pass's trace says of its logins, for the server
// test and the bench tool alike. A server with slow password hashing
// (pure-ftpd's default), or one held up before it reads the user name, can
// outlast the pass's waiting allowance on a loaded machine; the pass then
// rightly ends by fail time, and that cause, told apart here, is the only
// one that earns a pass another try.
#pragma once

#include "measure/ftp_tick.h"

#include <wx/string.h>

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vtest {

class LoginWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How long a pass waits for its first byte beyond its test time.
    static constexpr std::chrono::duration<double, std::milli> kAllowance{
        WEXA::FtpTick::kMaxWaitMs};

    // Every trace line of the pass, from any of its threads; the watch's
    // clock starts when it is made, just before the pass. A session's lines
    // read "(thread<id>) Received: <reply>".
    void see(const wxString& text) {
        const std::string line = text.utf8_string();
        const std::size_t close = line.find(") Received: ");
        if (line.rfind("(thread", 0) != 0 || close == std::string::npos) {
            return;
        }
        const std::string id = line.substr(7, close - 7);
        const std::string reply = line.substr(close + 12);
        if (reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(reply[0])) ||
            !std::isdigit(static_cast<unsigned char>(reply[1])) ||
            !std::isdigit(static_cast<unsigned char>(reply[2]))) {
            return;
        }
        const std::string code = reply.substr(0, 3);
        const auto now = Clock::now() - start;
        std::lock_guard<std::mutex> l(m);
        // Until its login is answered a session hears only the greeting,
        // preliminary replies and the request for its password.
        if (!loginAnswers.count(id)) {
            if (code[0] == '1' || code == "220" || code == "331") {
                greeted.insert(id);
            } else {
                loginAnswers[id] = now;
            }
        }
        if (code == "331") {
            passwordAsked = true;
            return;
        }
        if (code == "230" && !firstLogin) {
            firstLogin = now;
        }
    }
    // The server greeted the pass and answered no login (neither its user
    // name nor its password, with a 230 or a refusal) within the waiting
    // allowance: the login, not the transfer, took the pass's time. A loaded
    // machine can hold vsftpd's session before it reads the user name as
    // well as a slow hash can hold the password. A refused login is an
    // answer, so it fails as it should.
    bool LoginOutlastedTheAllowance() const {
        std::lock_guard<std::mutex> l(m);
        if (greeted.empty()) {
            return false;
        }
        for (const auto& [id, at] : loginAnswers) {
            if (at < kAllowance) {
                return false;
            }
        }
        return true;
    }
    bool PasswordAsked() const {
        std::lock_guard<std::mutex> l(m);
        return passwordAsked;
    }
    // Sessions greeted whose login got no answer before `stop`, whether the
    // server sat on the user name or on the password: their login, not the
    // transfer, took the whole pass.
    std::set<std::string> LoginsOpenAt(Clock::time_point stop) const {
        std::lock_guard<std::mutex> l(m);
        std::set<std::string> late;
        for (const auto& id : greeted) {
            const auto answer = loginAnswers.find(id);
            if (answer == loginAnswers.end() || answer->second > stop - start) {
                late.insert(id);
            }
        }
        return late;
    }
    // From the start to the first 230, in ms; below 0 when none came.
    double FirstLoginMs() const {
        std::lock_guard<std::mutex> l(m);
        return firstLogin ? std::chrono::duration<double, std::milli>(*firstLogin).count() : -1.0;
    }

private:
    mutable std::mutex m;
    const Clock::time_point start = Clock::now();
    std::set<std::string> greeted; // sessions greeted before their login's answer
    std::map<std::string, Clock::duration> loginAnswers; // when each login was answered
    std::optional<Clock::duration> firstLogin;
    bool passwordAsked = false;
};

} // namespace vtest

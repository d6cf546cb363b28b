// Test support: what one pass's trace says of its logins, for the pass and
// server tests and the bench tool alike: which sessions the server greeted
// and whose login it had not answered by the stop tick. What the program
// itself sent the trace cannot say; support/login_rule.h asks a capture.
#pragma once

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

    // Every trace line of the pass, from any of its threads; the watch's
    // clock starts when it is made, just before the pass. A session's lines
    // read "(thread<id>) Received: <reply>".
    void see(const wxString& text) {
        const std::string line = text.utf8_string();
        if (line == "Stop......") {
            std::lock_guard<std::mutex> l(m);
            stopTick = Clock::now() - start;
            stopWall = std::chrono::system_clock::now();
            return;
        }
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
    // The same at the pass's stop tick (or now, when the pass had none).
    std::set<std::string> LoginsOpenAtStop() const {
        std::optional<Clock::duration> at;
        {
            std::lock_guard<std::mutex> l(m);
            at = stopTick;
        }
        return LoginsOpenAt(at ? start + *at : Clock::now());
    }
    // Sessions the server greeted.
    std::size_t Greeted() const {
        std::lock_guard<std::mutex> l(m);
        return greeted.size();
    }
    // The stop tick on the system clock, in seconds; 0 when none came.
    double StopWall() const {
        std::lock_guard<std::mutex> l(m);
        return stopTick ? std::chrono::duration<double>(stopWall.time_since_epoch()).count() : 0.0;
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
    std::optional<Clock::duration> stopTick;
    std::chrono::system_clock::time_point stopWall{};
    bool passwordAsked = false;
};

} // namespace vtest

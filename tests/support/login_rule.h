// Test support: the one rule for a pass whose login a real server held, for
// the pass test, the server test and the bench tool alike. A loaded machine
// can hold a server's session (before its greeting, on the user name, on a
// slow password hash) past the whole pass; the pass then rightly ends
// without that session, and only that cause earns it another try. The
// pass's own trace says which logins were late; a capture of the control
// port says whether the program's part of each login was done in time, so a
// program that sends its user name or password late, or never, cannot pass
// for a slow server.
#pragma once

#include "support/control_capture.h"
#include "support/login_watch.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vtest {

namespace login_rule {

// The program's part of a login: its user name within this long of the
// greeting reaching its socket, its password within this long of the 331.
constexpr double kPromptS = 1.0;
// A server's part taken longer than this is a hold.
constexpr double kHeldS = 1.0;

inline std::string Fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

inline bool IsFinal(const std::string& line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) &&
           (line.size() == 3 || line[3] == ' ');
}

inline std::string Verb(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// The first final reply the server sent at or after t.
inline const ControlConn::Line* ReplyAfter(const ControlConn& c, double t) {
    for (const auto& l : c.fromServer) {
        if (l.at >= t && IsFinal(l.text)) {
            return &l;
        }
    }
    return nullptr;
}

inline const ControlConn::Line* SentAfter(const ControlConn& c, double t) {
    for (const auto& l : c.fromClient) {
        if (l.at >= t) {
            return &l;
        }
    }
    return nullptr;
}

// One connection's login as the capture saw it.
struct Login {
    const ControlConn::Line* greeting = nullptr;
    const ControlConn::Line* user = nullptr;
    const ControlConn::Line* passwordAsked = nullptr; // the 331
    const ControlConn::Line* password = nullptr;
    const ControlConn::Line* answer = nullptr; // to the last of the two sent
    std::string fault;                         // the program's part, missing or late
};

inline Login ReadLogin(const ControlConn& c, double until) {
    Login g;
    g.greeting = ReplyAfter(c, 0);
    if (g.greeting == nullptr || g.greeting->text.rfind("220", 0) != 0) {
        return g;
    }
    const double end = c.clientClosed ? *c.clientClosed : until;
    // `verb` owed within kPromptS of `after`, unless the session ended first.
    auto owe = [&](const char* verb, const ControlConn::Line* after,
                   const char* what) -> const ControlConn::Line* {
        // A session told to stop before the server spoke owes nothing.
        for (const auto& l : c.fromClient) {
            if (l.at < after->at && Verb(l.text) == "QUIT") {
                return nullptr;
            }
        }
        const ControlConn::Line* sent = SentAfter(c, after->at);
        const std::string session = "session " + c.client + ": ";
        if (sent == nullptr) {
            if (end - after->at > kPromptS) {
                g.fault = session + "the program never sent " + verb + " (nothing in the " +
                          Fmt("%.1f", end - after->at) + " s after " + what + ")";
            }
            return nullptr;
        }
        const double took = sent->at - after->at;
        if (Verb(sent->text) != verb) {
            if (took > kPromptS) {
                g.fault = session + "the program never sent " + verb + " (its first command, " +
                          Fmt("%.1f", took) + " s after " + what + ", was " + Verb(sent->text) +
                          ")";
            }
            return nullptr;
        }
        if (took > kPromptS) {
            g.fault = session + "the program sent " + verb + " " + Fmt("%.1f", took) + " s after " +
                      what + " (" + Fmt("%.0f", kPromptS) + " s allowed)";
        }
        return sent;
    };
    g.user = owe("USER", g.greeting, "the greeting");
    if (g.user == nullptr || !g.fault.empty()) {
        return g;
    }
    g.answer = ReplyAfter(c, g.user->at);
    if (g.answer != nullptr && g.answer->text.rfind("331", 0) == 0) {
        g.passwordAsked = g.answer;
        g.answer = nullptr;
        g.password = owe("PASS", g.passwordAsked, "the 331");
        if (g.password != nullptr && g.fault.empty()) {
            g.answer = ReplyAfter(c, g.password->at);
        }
    }
    return g;
}

inline std::size_t Greetings(const std::vector<ControlConn>& conns) {
    std::size_t n = 0;
    for (const auto& c : conns) {
        const ControlConn::Line* g = ReplyAfter(c, 0);
        n += g != nullptr && g->text.rfind("220", 0) == 0 ? 1 : 0;
    }
    return n;
}

// The first connection whose program's part of the login was missing or
// late, said; empty when every one was in time.
inline std::string ProgramFault(const std::vector<ControlConn>& conns, double until) {
    for (const auto& c : conns) {
        if (const Login g = ReadLogin(c, until); !g.fault.empty()) {
            return g.fault;
        }
    }
    return {};
}

// The longest hold of the server's part: its greeting after the connection,
// or its answer to the login's last command. Empty when none passed kHeldS.
inline std::string LongestServerHold(const std::vector<ControlConn>& conns, double until,
                                     const std::string& server) {
    double longest = kHeldS;
    std::string said;
    for (const auto& c : conns) {
        const Login g = ReadLogin(c, until);
        const double end = c.clientClosed ? *c.clientClosed : until;
        if (c.opened) {
            const double greeted = g.greeting != nullptr ? g.greeting->at : end;
            if (greeted - *c.opened > longest) {
                longest = greeted - *c.opened;
                said = server + " held its greeting " + Fmt("%.1f", longest) +
                       " s after the connection" +
                       (g.greeting != nullptr ? "" : " (none before the session ended)");
            }
        }
        const ControlConn::Line* cmd = g.password != nullptr ? g.password : g.user;
        if (cmd == nullptr) {
            continue;
        }
        const double held = (g.answer != nullptr ? g.answer->at : end) - cmd->at;
        if (held > longest) {
            longest = held;
            said = server + " held " + Verb(cmd->text) + " " + Fmt("%.1f", held) +
                   " s after it left the client" +
                   (g.answer != nullptr ? "" : " (no answer before the session ended)");
        }
    }
    return said;
}

// A session whose login was answered only after the stop tick, or never,
// says nothing after it but QUIT; nor does any session after its QUIT.
inline std::string LateSessionCommand(const std::vector<ControlConn>& conns, double until,
                                      double stopWall) {
    for (const auto& c : conns) {
        const Login g = ReadLogin(c, until);
        const ControlConn::Line* cmd = g.password != nullptr ? g.password : g.user;
        bool quit = false;
        for (const auto& l : c.fromClient) {
            if (quit) {
                return "session " + c.client + ": \"" + Verb(l.text) + "\" after its QUIT";
            }
            quit = Verb(l.text) == "QUIT";
            const bool late = stopWall > 0 && (g.answer == nullptr || g.answer->at > stopWall);
            if (cmd != nullptr && late && l.at > cmd->at && !quit) {
                return "session " + c.client + ": its login was answered after the stop tick (" +
                       std::string(g.answer ? "late" : "never") + "), yet it sent \"" +
                       Verb(l.text) + "\"";
            }
        }
    }
    return {};
}

} // namespace login_rule

// What one try of a pass tells the rule from its own record.
struct LoginTry {
    unsigned result = 0;
    bool download = true;
    std::size_t sessions = 0;
    std::size_t lateLogins = 0; // greeted, the login not answered by the stop tick
    std::size_t greeted = 0;    // sessions the server greeted
    double stopWall = 0;        // the stop tick on the system clock; 0 if none
};

struct LoginVerdict {
    enum class Kind { worked, held, fault };
    Kind kind = Kind::worked;
    int tries = 0;
    std::string why; // the fault, or why a held pass was accepted
    bool ok() const { return kind != Kind::fault; }
    const char* name() const {
        return kind == Kind::worked ? "worked" : kind == Kind::held ? "held" : "fault";
    }
};

// Runs a pass (`one`, given its try's number) up to kTries times, each on an
// idle server (`serverSessions` back to 0) and under a capture of the control
// port on `dev` in namespace `ns`. Another try only while the trace shows a
// login open at the stop tick and the capture shows the server held it with
// the program's part done in time; any login the program did not do in
// time is a fault at once. The last try is held to what the pass gives
// that cause: result 0 when a session logged in, the fail-time result when
// none did.
class LoginTries {
public:
    static constexpr int kTries = 3;
    static constexpr std::chrono::seconds kIdleWait{60};

    LoginTries(std::string serverName, std::string ns, std::string dev,
               std::function<int()> serverSessions)
        : server(std::move(serverName)), netns(std::move(ns)), device(std::move(dev)),
          sessions(std::move(serverSessions)) {}

    LoginVerdict Run(const std::function<LoginTry(int)>& one) {
        LoginVerdict v;
        for (int attempt = 1; attempt <= kTries; ++attempt) {
            v.tries = attempt;
            // The sessions of a pass before may still be hashing a password
            // on the server's side.
            if (!WaitFor([this] { return sessions() == 0; }, kIdleWait)) {
                return Fault(v, "the server's sessions of the pass before did not end within 60 s");
            }
            ControlCapture capture(netns, device);
            if (!capture.ready) {
                return Fault(v, capture.why);
            }
            const LoginTry t = one(attempt);
            conns = capture.stop();
            const double until = capture.observedUntil;
            // An observer that saw less than the program heard proves nothing.
            if (const std::size_t seen = login_rule::Greetings(conns); seen < t.greeted) {
                return Fault(v, "the capture saw " + std::to_string(seen) +
                                    " greeting(s), the "
                                    "pass's trace " +
                                    std::to_string(t.greeted));
            }
            if (auto f = login_rule::ProgramFault(conns, until); !f.empty()) {
                return Fault(v, f);
            }
            if (auto f = login_rule::LateSessionCommand(conns, until, t.stopWall); !f.empty()) {
                return Fault(v, f);
            }
            if (t.lateLogins == 0) {
                v.kind = LoginVerdict::Kind::worked;
                v.why.clear();
                return v;
            }
            const std::string hold = login_rule::LongestServerHold(conns, until, server);
            if (hold.empty()) {
                return Fault(v, std::to_string(t.lateLogins) +
                                    " login(s) open at the stop tick, yet the server answered "
                                    "every login command within 1 s of it: the delay was not "
                                    "the server's");
            }
            std::printf("%s: %zu of %zu login(s) open at the stop tick, %s (try %d of %d)\n",
                        server.c_str(), t.lateLogins, t.sessions, hold.c_str(), attempt, kTries);
            std::fflush(stdout);
            if (attempt == kTries) {
                const unsigned expected = t.lateLogins < t.sessions ? 0u : (t.download ? 4u : 5u);
                if (t.result != expected) {
                    return Fault(v, "result " + std::to_string(t.result) + " after " +
                                        std::to_string(t.lateLogins) + " of " +
                                        std::to_string(t.sessions) + " logins held (" +
                                        std::to_string(expected) + " expected)");
                }
                v.kind = LoginVerdict::Kind::held;
                v.why = "accepted: " + hold + ", in each of " + std::to_string(kTries) + " tries";
                std::printf("%s\n", v.why.c_str());
                std::fflush(stdout);
            }
        }
        return v;
    }
    // The last try's control connections.
    std::vector<ControlConn> conns;

private:
    static LoginVerdict Fault(LoginVerdict v, const std::string& why) {
        v.kind = LoginVerdict::Kind::fault;
        v.why = why;
        return v;
    }
    std::string server;
    std::string netns;
    std::string device;
    std::function<int()> sessions;
};

} // namespace vtest

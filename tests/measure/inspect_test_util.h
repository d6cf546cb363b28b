// Shared pieces of the inspection tests: a scripted command runner and the
// fixture paths; the trace capture is the shared one.
#pragma once

#include "gCommon.h"
#include "measure/inspect.h"

#include "support/trace_capture.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace inspect_test {

inline std::string fixture(const std::string& name) {
    return std::string(VELMAR_SOURCE_DIR) + "/tests/measure/fixtures/" + name;
}

// The ping figures as every run starts them.
inline void reset_icmp(WEXA::gCommon& com) {
    auto& i = com.gICMPinfo;
    i.lICMP4MinRTT = i.lICMP6MinRTT = 1000000;
    i.fICMP4AvgRTT = i.fICMP6AvgRTT = -1.0f;
    i.lICMP4MaxRTT = i.lICMP6MaxRTT = -1;
    i.szICMP4Result = i.szICMP6Result = "0,0,0";
    i.bICMP4Finish = i.bICMP6Finish = false;
}

using vtest::TraceCapture;

// Answers each command (its words joined by blanks) with fixed output and
// records what was asked.
struct ScriptedRunner {
    std::map<std::string, WEXA::CmdOutput> answers;
    std::vector<std::string> asked;

    WEXA::CmdOutput operator()(const std::vector<std::string>& words) {
        std::string key;
        for (const auto& w : words) {
            key += (key.empty() ? "" : " ") + w;
        }
        asked.push_back(key);
        auto it = answers.find(key);
        return it == answers.end() ? WEXA::CmdOutput{} : it->second;
    }
};

inline WEXA::CmdOutput out(std::vector<wxString> lines, wxString err = wxString()) {
    WEXA::CmdOutput o;
    o.bStarted = true;
    o.lines = std::move(lines);
    o.err = std::move(err);
    return o;
}

// Puts a runner and a fact root in place for one test and restores them.
class Swap {
public:
    explicit Swap(WEXA::CommandRunner r, std::string root = "/")
        : m_runner(WEXA::command_runner()), m_root(WEXA::fact_root()) {
        WEXA::command_runner() = std::move(r);
        WEXA::fact_root() = std::move(root);
    }
    ~Swap() {
        WEXA::command_runner() = m_runner;
        WEXA::fact_root() = m_root;
    }

private:
    WEXA::CommandRunner m_runner;
    std::string m_root;
};

} // namespace inspect_test

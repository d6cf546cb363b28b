// Test support: the one trace capture. Installed, it is the active log
// target and keeps every trace line; its sink() serves hooks that take a
// trace function. Lines from any thread.
#pragma once

#include <wx/log.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vtest {

// A record as the trace log writes it: after "%X: ", without the line end.
std::string AsWritten(const std::string& record);

class TraceCapture : public wxLog {
public:
    enum Mode { kInstall, kSinkOnly };
    explicit TraceCapture(Mode mode = kInstall);
    ~TraceCapture() override;
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // A trace function that keeps its lines here.
    std::function<void(const wxString&)> sink();

    std::vector<std::string> lines() const;
    // Every line, each ended by a line break.
    std::string all() const;
    // A line equal to `line`.
    bool has(const std::string& line) const;
    // A line holding `text`.
    bool contains(const std::string& text) const;
    // Occurrences of `needle` in all().
    int count(const std::string& needle) const;
    bool waitFor(const std::string& needle, std::chrono::milliseconds limit) const;
    // A kept record that the trace log writes as `text` (after its time
    // stamp, without the final line end).
    bool hasWritten(const std::string& text) const;
    // Occurrences of `needle` in the records as the trace log writes them.
    int countWritten(const std::string& needle) const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    void keep(const wxString& s);
    bool m_installed = false;
    wxLog* m_prev = nullptr;
    mutable std::mutex m_mtx;
    std::vector<std::string> m_lines;
};

} // namespace vtest

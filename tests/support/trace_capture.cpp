/*
 * Collects log records into one locked list and answers questions about them. Records arrive
 * through the wxLog target or through the sink function, and both ways end in keep(), the only
 * writer. The queries search a copy taken by lines(), so the lock is not held while they search.
 */
#include "support/trace_capture.h"

#include "support/process.h"

#include "tracelog.h"

namespace vtest {

std::string AsWritten(const std::string& record) {
    const std::string line = WEXA::TraceLog::szFormatLine(wxString::FromUTF8(record), 0);
    const std::size_t at = line.find(": ");
    // Cuts after the first ": ", so "12:00:00: abc" with its line end gives "abc"; the further -1
    // below drops that line end.
    const std::size_t from = at == std::string::npos ? 0 : at + 2;
    return line.substr(from, line.size() - from - 1);
}

TraceCapture::TraceCapture(Mode mode) : m_installed(mode == kInstall) {
    if (m_installed) {
        m_prev = wxLog::SetActiveTarget(this);
        wxLog::SetLogLevel(wxLOG_Info);
    }
}

TraceCapture::~TraceCapture() {
    // Puts the earlier target back only while this one is still active, so a target set later is
    // not displaced.
    if (m_installed && wxLog::GetActiveTarget() == this) {
        wxLog::SetActiveTarget(m_prev);
    }
}

std::function<void(const wxString&)> TraceCapture::sink() {
    return [this](const wxString& s) { keep(s); };
}

void TraceCapture::keep(const wxString& s) {
    std::lock_guard<std::mutex> l(m_mtx);
    m_lines.push_back(s.utf8_string());
}

void TraceCapture::DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) {
    keep(msg);
}

std::vector<std::string> TraceCapture::lines() const {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_lines;
}

std::string TraceCapture::all() const {
    std::string out;
    for (const auto& s : lines()) {
        out += s;
        out += '\n';
    }
    return out;
}

bool TraceCapture::has(const std::string& line) const {
    for (const auto& l : lines()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

bool TraceCapture::contains(const std::string& text) const {
    for (const auto& l : lines()) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int TraceCapture::count(const std::string& needle) const {
    return Count(all(), needle);
}

bool TraceCapture::hasWritten(const std::string& text) const {
    for (const auto& l : lines()) {
        if (AsWritten(l) == text) {
            return true;
        }
    }
    return false;
}

// Counts record by record, so a needle that spans two records is not found, unlike in count().
int TraceCapture::countWritten(const std::string& needle) const {
    int n = 0;
    for (const auto& l : lines()) {
        n += Count(AsWritten(l), needle);
    }
    return n;
}

bool TraceCapture::waitFor(const std::string& needle, std::chrono::milliseconds limit) const {
    return WaitFor([&] { return count(needle) > 0; }, limit);
}

} // namespace vtest

// The trace log: one line per record on standard error, "%X: " + text.
#pragma once

#include <wx/log.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace WEXA {

// A log target that writes each record at once, as one whole line, under a
// lock shared by all such targets, so records from several threads never
// interleave and nothing is held back for an event loop that may never run.
class TraceLog : public wxLog {
public:
    explicit TraceLog(std::FILE* out) : m_out(out) {}

    static constexpr std::size_t kMaxTextBytes = 4096;
    static constexpr const char* kCutMark = " [cut]";
    // Starts every line of a record after its first, so only a record's
    // first line begins with a time stamp.
    static constexpr char kContinuation = '\t';

    // "%X: " + text + "\n"; the text converted with the locale's multibyte
    // conversion (its UTF-8 form when that conversion cannot take it),
    // control characters other than the line feed written as "\xHH", the
    // line and paragraph separators as "\u2028" and "\u2029", each
    // line feed followed by kContinuation, and the text (marks included)
    // cut after kMaxTextBytes bytes with kCutMark in place of the rest.
    static std::string szFormatLine(const wxString& text, wxLongLong_t timestampMS);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    std::FILE* m_out;
};

// Makes the trace log on standard error the active log target. Called by the
// window's constructor before anything is logged; the previous target is
// deleted. Call it after the toolkit has started (its start-up drops an
// earlier target); calling it again is harmless. Worker threads get a second target that is never
// released, since the toolkit deletes the active one at shutdown while detached threads may still
// be logging.
void vInstallTrace();

// Points the calling worker thread straight at the trace target, so its
// records are written at once instead of waiting for the main thread's idle
// time. vSavelog calls it; a no-op on the main thread or before
// vInstallTrace.
void vTraceAttachThread();

// Writes out whatever records are still waiting and flushes standard error.
// Called on the main thread before the program ends.
void vFlushTrace();

// LC_CTYPE from the environment (C.UTF-8 when the environment's locale is not
// available), so the multibyte conversion handles Chinese text; LC_NUMERIC
// and LC_TIME stay "C" so "%.02f" and "%X" read the same everywhere.
void vInitLocale();

} // namespace WEXA

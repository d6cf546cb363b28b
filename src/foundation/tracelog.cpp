#include "tracelog.h"
#include "wexa_text.h"

#include <wx/thread.h>
#include <wx/time.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace WEXA {

namespace {
// The target of worker threads; the active target is a separate instance.
std::atomic<TraceLog*> g_trace{nullptr};
std::once_flag g_traceOnce;

std::mutex& traceMutex() {
    static std::mutex* const mtx = new std::mutex; // outlives static destruction
    return *mtx;
}
} // namespace

namespace {

// Server text reaches the trace: bytes that steer a terminal (ESC, BEL, CR,
// the C1 controls) are written as "\xHH" so they show instead of acting, and
// every line after a record's first starts with the continuation mark, so a
// line feed in outside text can never start a record of its own. The line
// and paragraph separators, which many viewers break lines at, are written
// as "\u2028" and "\u2029" for the same reason.
wxString szEscapeControls(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (const wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        if (v == '\n') {
            out << '\n' << TraceLog::kContinuation;
        } else if (v < 0x20 || (v >= 0x7f && v < 0xa0)) {
            out << wxString::Format("\\x%02x", static_cast<unsigned>(v));
        } else if (v == 0x2028 || v == 0x2029) {
            out << wxString::Format("\\u%04x", static_cast<unsigned>(v));
        } else {
            out << c;
        }
    }
    return out;
}

// Cuts `line` to `bound` bytes without splitting a UTF-8 sequence.
void vCut(std::string& line, std::size_t bound) {
    if (line.size() <= bound) {
        return;
    }
    std::size_t end = bound;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) {
        --end;
    }
    line.resize(end);
    // A cut between a line feed and its mark would leave the cut mark at the
    // start of a line.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    line += TraceLog::kCutMark;
}

} // namespace

std::string TraceLog::szFormatLine(const wxString& raw, wxLongLong_t timestampMS) {
    const std::time_t secs = static_cast<std::time_t>(timestampMS / 1000);
    std::tm local{};
    char stamp[64] = "";
    if (localtime_r(&secs, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%X", &local);
    }
    std::string line(stamp);
    line += ": ";
    // Escaping can grow the text fourfold: cut the input first, so a huge
    // record costs no more than a bounded one.
    const wxString text =
        szEscapeControls(raw.length() > kMaxTextBytes ? raw.Left(kMaxTextBytes + 1) : raw);
    // A text the locale cannot express stays readable as UTF-8.
    line += szLocaleOrUtf8Bytes(text);
    vCut(line, std::strlen(stamp) + 2 + kMaxTextBytes);
    line += '\n';
    return line;
}

void TraceLog::DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo& info) {
    const wxLongLong_t ms =
        info.timestampMS != 0 ? info.timestampMS : wxGetUTCTimeMillis().GetValue();
    const std::string line = szFormatLine(msg, ms);
    std::lock_guard<std::mutex> lock(traceMutex());
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fflush(m_out);
}

void vInstallTrace() {
    std::call_once(g_traceOnce,
                   [] { g_trace.store(new TraceLog(stderr), std::memory_order_release); });
    if (dynamic_cast<TraceLog*>(wxLog::GetActiveTarget()) == nullptr) {
        delete wxLog::SetActiveTarget(new TraceLog(stderr));
    }
}

void vTraceAttachThread() {
    // Remembered per thread, so the toolkit is asked only once per thread.
    thread_local TraceLog* attached = nullptr;
    TraceLog* const target = g_trace.load(std::memory_order_acquire);
    if (target == nullptr || attached == target) {
        return;
    }
    // Before the toolkit knows its main thread every thread logs straight to
    // the active target; the thread target is only for true worker threads.
    if (wxThread::IsMain()) {
        return;
    }
    wxLog::SetThreadActiveTarget(target);
    attached = target;
}

void vFlushTrace() {
    if (wxThread::IsMain()) {
        wxLog::FlushActive();
    }
    std::fflush(stderr);
}

void vInitLocale() {
    const char* got = std::setlocale(LC_CTYPE, "");
    // A single-byte locale (plain "C" included) cannot convert Chinese text.
    // When C.UTF-8 is missing too, the setting stays as it was.
    if (got == nullptr || MB_CUR_MAX == 1) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
}

} // namespace WEXA

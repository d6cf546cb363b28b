// Helpers shared by the fuzz targets: the toolkit started once, the trace on
// into a checking in-memory sink, the input cut into pieces at NUL bytes, and
// the properties several targets check.
#pragma once

#include "net/isp.h"
#include "tracelog.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// A broken property ends the run as a finding, with its name.
inline void vRequire(bool ok, const char* what, const std::string& detail = {}) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.substr(0, 300).c_str());
        std::abort();
    }
}

// Every record is written as the trace log writes it and checked: one time
// stamp at its start, a raw control byte only as the line structure (a line
// feed, then the continuation mark), no raw line or paragraph separator
// (U+2028, U+2029), and no more bytes than the bound.
class TraceSink : public wxLog {
public:
    std::vector<std::string> records;

    bool holds(const std::string& needle) const {
        for (const std::string& r : records) {
            if (r.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static void vCheck(const std::string& line) {
        using WEXA::TraceLog;
        const std::size_t most =
            8 + 2 + TraceLog::kMaxTextBytes + std::strlen(TraceLog::kCutMark) + 1;
        vRequire(line.size() <= most, "trace record within its bound", line);
        vRequire(line.size() >= 11 && line[2] == ':' && line[5] == ':' &&
                     line.compare(8, 2, ": ") == 0,
                 "trace record starts with its time stamp", line);
        vRequire(line.back() == '\n', "trace record ends with a line end", line);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (c == '\n') {
                vRequire(i + 1 == line.size() || line[i + 1] == TraceLog::kContinuation,
                         "every later line of a record starts with the mark", line);
            } else if (c == static_cast<unsigned char>(TraceLog::kContinuation)) {
                vRequire(i > 0 && line[i - 1] == '\n', "no raw control byte in a record", line);
            } else {
                vRequire(c >= 0x20 && c != 0x7F, "no raw control byte in a record", line);
                // C1 controls in their UTF-8 form.
                vRequire(!(c == 0xC2 && i + 1 < line.size() &&
                           static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(line[i + 1]) < 0xA0),
                         "no raw C1 control in a record", line);
                // U+2028 and U+2029 in their UTF-8 form: viewers break lines there.
                vRequire(!(c == 0xE2 && i + 2 < line.size() &&
                           static_cast<unsigned char>(line[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(line[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(line[i + 2]) == 0xA9)),
                         "no raw line or paragraph separator in a record", line);
            }
        }
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo& info) override {
        std::string line = WEXA::TraceLog::szFormatLine(msg, info.timestampMS);
        vCheck(line);
        records.push_back(std::move(line));
    }
};

inline TraceSink& Trace() {
    static TraceSink* const sink = new TraceSink; // the toolkit never owns it
    return *sink;
}

// Starts the toolkit on the first call; every call begins a new input's
// trace.
inline void vStartOnce() {
    static const bool started = [] {
        static wxInitializer init;
        WEXA::vInitLocale();
        wxLog::SetActiveTarget(&Trace());
        wxLog::SetLogLevel(wxLOG_Info);
        wxLog::EnableLogging(true);
        return true;
    }();
    (void)started;
    Trace().records.clear();
}

inline std::vector<std::string> Pieces(const uint8_t* data, std::size_t size, std::size_t most) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && out.size() < most) {
            out.emplace_back();
        } else {
            out.back().push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

// Outside bytes as the programs read them: UTF-8, else 8-bit.
inline wxString Text(const std::string& s) {
    wxString w = wxString::FromUTF8(s.data(), s.size());
    return w.empty() && !s.empty() ? wxString::From8BitData(s.data(), s.size()) : w;
}

// A WHOIS query, when there is one, is an address and nothing else: the
// bytes sent are its text and one line end, the text only hex digits, colons
// and dots, and another parser reads it as an address without a scope.
inline void vCheckWhoisQuery(const std::optional<std::string>& query) {
    if (!query) {
        return;
    }
    const std::optional<std::string> sent = WEXA::NET::whois_request(*query);
    vRequire(sent.has_value() && *sent == *query + "\r\n", "WHOIS request is the query and CR LF",
             *query);
    vRequire(!query->empty() && query->size() <= 45 &&
                 query->find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos,
             "WHOIS query holds only address characters", *query);
    boost::system::error_code ec;
    const boost::asio::ip::address a = boost::asio::ip::make_address(*query, ec);
    vRequire(!ec && (a.is_v4() || a.to_v6().scope_id() == 0), "WHOIS query reads as an address",
             *query);
}

} // namespace fuzz

// The reading of the FTP control connection's lines: what each line is,
// whether it reaches the trace, and the bounds of a multi-line reply. No
// socket here: the session hands each line in and carries out the result.
#pragma once

#include <boost/regex.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace WEXA {

// "^([0-9]+)(\-| |$)(.*)$": code, separator, text of a reply line.
extern const boost::regex& gFtpReplyPattern;

class ReplyLines {
public:
    // Bounds of one multi-line reply; beyond them the server is not talking FTP.
    static constexpr std::size_t kMaxReplyLines = 256;
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;
    // Lines that are not replies: how many reach the trace, and how much of each.
    static constexpr std::size_t kMaxTracedJunk = 8;
    static constexpr std::size_t kJunkTraceBytes = 80;
    // Replies that change nothing in the session's state: how many reach the
    // trace before the rest are only counted. Far above the few (150, 226,
    // a second greeting, ...) of a normal exchange.
    static constexpr std::size_t kMaxTracedIdle = 16;
    // Reply lines of every kind, acted on or not: how many of one session
    // reach the trace before the rest are only counted. Well above the forty
    // or so of a normal exchange (greeting, login, the feature list, the
    // transfer's replies), so that only a server repeating replies meets it.
    static constexpr std::size_t kMaxTracedReplies = 100;

    enum class Kind : uint8_t {
        blank,        // empty: not traced, not matched
        reply,        // a reply outside a multi-line reply: the one to act on
        continuation, // a line inside a multi-line reply, its closing line included
        junk,         // not a reply, outside a multi-line reply
    };

    struct Line {
        std::string szLine; // as received, without its line feed
        Kind eKind = Kind::blank;
        // A line matching the pattern (a reply, or a continuation shaped as
        // one): its code (INT_MAX for more than nine digits) and its text.
        bool bMatches = false;
        int iCode = 0;
        std::string szText;
        bool bOpens = false;  // the code is followed by a hyphen
        bool bCloses = false; // the continuation that ends the multi-line reply
        // Set by take:
        bool bTraced = false;               // the line itself reached the trace
        bool bRenews = false;               // it renews the control deadline
        bool bOver = false;                 // the multi-line reply passed its bounds
        std::vector<std::string> vecTraces; // trace lines, each from its ")"
    };

    // What the line is; changes nothing.
    Line read(std::string line) const;
    // Takes the line read last. acts: whether the reply table acts on a
    // reply (asked before the line is traced, so that the trace keeps the
    // order of reply and reaction); no other kind uses it.
    void take(Line& l, bool acts);
    // The trace line of the replies counted since the last traced one (the
    // idle ones, or all once the budget is spent), or empty; the count
    // starts again.
    std::string untraced();

private:
    void received(Line& l, bool idle);

    int iMultiCode = -1; // code of a multi-line reply being skipped, or -1
    std::size_t nMultiLines = 0;
    std::size_t nMultiBytes = 0;
    std::size_t nJunkLines = 0;
    bool bMultiActs = false; // the multi-line reply being skipped did something
    std::size_t nIdleLines = 0;
    uint64_t ullIdleUntraced = 0; // idle replies since the last count traced
    std::size_t nTracedReplies = 0;
    uint64_t ullUntraced = 0; // replies past the session's budget, since the last count
};

} // namespace WEXA

// The reading of the control connection's lines.
#include "measure/reply_lines.h"

#include <climits>
#include <utility>

namespace WEXA {

// Read by every session thread, which may still run while the process ends;
// never destroyed, so no static destructor pulls it from under one.
const boost::regex& gFtpReplyPattern =
    *new boost::regex("^([0-9]+)(\\-| |$)(.*)$", boost::regex::perl);

ReplyLines::Line ReplyLines::read(std::string line) const {
    Line l;
    l.szLine = std::move(line);
    if (l.szLine.empty()) {
        return l;
    }
    const bool inMulti = iMultiCode >= 0;
    const std::string subject = l.szLine.substr(0, l.szLine.find('\0'));
    boost::smatch m;
    l.bMatches = boost::regex_match(subject, m, gFtpReplyPattern);
    if (l.bMatches) {
        const std::string digits = m[1].str();
        l.iCode = digits.size() > 9 ? INT_MAX : std::stoi(digits);
        l.szText = m[3].str();
        l.bOpens = m[2].str() == "-";
    }
    if (inMulti) {
        // Inside a multi-line reply: only its closing line ends it.
        l.eKind = Kind::continuation;
        l.bCloses = l.bMatches && l.iCode == iMultiCode && !l.bOpens;
    } else {
        l.eKind = l.bMatches ? Kind::reply : Kind::junk;
    }
    return l;
}

// Empty lines and lines that are not replies count as silence: they neither
// renew the deadline nor each reach the trace at full length, so a server
// sending endless blank or junk lines cannot hold a session. A multi-line
// reply renews it, but only up to its bounds.
void ReplyLines::take(Line& l, bool acts) {
    switch (l.eKind) {
    case Kind::blank:
        return;
    case Kind::reply:
        l.bRenews = true;
        if (l.bOpens) {
            iMultiCode = l.iCode;
            bMultiActs = acts;
            nMultiLines = 0;
            nMultiBytes = 0;
        }
        received(l, !acts);
        return;
    case Kind::continuation:
        if (l.bCloses) {
            iMultiCode = -1;
        }
        received(l, !bMultiActs);
        ++nMultiLines;
        nMultiBytes += l.szLine.size() + 1;
        if (nMultiLines > kMaxReplyLines || nMultiBytes > kMaxReplyBytes) {
            l.bOver = true;
            l.vecTraces.push_back(") Multi-line reply too long, closing the session");
            return;
        }
        l.bRenews = true;
        return;
    case Kind::junk:
        if (++nJunkLines <= kMaxTracedJunk) {
            l.bTraced = true;
            l.vecTraces.push_back(") Received: " + l.szLine.substr(0, kJunkTraceBytes) +
                                  (l.szLine.size() > kJunkTraceBytes ? " [cut]" : ""));
            if (nJunkLines == kMaxTracedJunk) {
                l.vecTraces.push_back(") further lines that are not replies go untraced");
            }
        }
        return;
    }
}

// A normal exchange is traced line by line; of the replies that change
// nothing only the first few are, and of all replies only the session's
// budget, so that a server repeating one, acted on or not, cannot flood the
// trace. The rest are counted, and the count is traced before the next line
// that is, or when the session stops.
void ReplyLines::received(Line& l, bool idle) {
    if (nTracedReplies >= kMaxTracedReplies) {
        ++ullUntraced;
        return;
    }
    if (idle && ++nIdleLines > kMaxTracedIdle) {
        ++ullIdleUntraced;
        return;
    }
    if (std::string count = untraced(); !count.empty()) {
        l.vecTraces.push_back(std::move(count));
    }
    l.bTraced = true;
    l.vecTraces.push_back(") Received: " + l.szLine);
    if (idle && nIdleLines == kMaxTracedIdle) {
        l.vecTraces.push_back(") further replies that change nothing are only counted");
    }
    if (++nTracedReplies == kMaxTracedReplies) {
        l.vecTraces.push_back(") further replies are only counted");
    }
}

std::string ReplyLines::untraced() {
    // The idle count is traced before the budget's last line, so at most one
    // of the two is pending.
    if (ullIdleUntraced != 0) {
        std::string line =
            ") " + std::to_string(ullIdleUntraced) + " replies that changed nothing not traced";
        ullIdleUntraced = 0;
        return line;
    }
    if (ullUntraced != 0) {
        std::string line = ") " + std::to_string(ullUntraced) + " further replies not traced";
        ullUntraced = 0;
        return line;
    }
    return {};
}

} // namespace WEXA

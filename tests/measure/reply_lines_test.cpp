// The reading of control lines without a socket: each script feeds lines in
// order to one reader, each line with whether the reply table acts on it,
// and checks what the line is, whether it renews the deadline, and the
// trace lines it gives.
#include "measure/reply_lines.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using WEXA::ReplyLines;
using Kind = ReplyLines::Kind;

namespace {

struct Step {
    std::string line;
    bool acts;
    Kind kind;
    int code;
    std::string text;
    bool opens;
    bool closes;
    bool renews;
    std::vector<std::string> traces;
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

std::string Received(const std::string& line) {
    return ") Received: " + line;
}

void RunStep(ReplyLines& r, const Step& s, const std::string& where) {
    SCOPED_TRACE(where);
    ReplyLines::Line l = r.read(s.line);
    EXPECT_EQ(l.eKind, s.kind);
    EXPECT_EQ(l.iCode, s.code);
    EXPECT_EQ(l.szText, s.text);
    EXPECT_EQ(l.bOpens, s.opens);
    EXPECT_EQ(l.bCloses, s.closes);
    r.take(l, s.acts);
    EXPECT_EQ(l.bRenews, s.renews);
    EXPECT_FALSE(l.bOver);
    EXPECT_EQ(l.vecTraces, s.traces);
    EXPECT_EQ(l.bTraced, !s.traces.empty());
}

const Step kStep220 = {"220 ready\r", true,      Kind::reply,
                       220,           "ready\r", false,
                       false,         true,      {Received("220 ready\r")}};

} // namespace

TEST(ReplyLines, ScriptsOfLines) {
    const std::vector<Script> scripts = {
        {"one-line replies, with and without carriage return",
         {kStep220,
          {"331 password",
           true,
           Kind::reply,
           331,
           "password",
           false,
           false,
           true,
           {Received("331 password")}},
          {"220", false, Kind::reply, 220, "", false, false, true, {Received("220")}},
          {"220\r", false, Kind::reply, 220, "\r", false, false, true, {Received("220\r")}},
          {"1234 text",
           false,
           Kind::reply,
           1234,
           "text",
           false,
           false,
           true,
           {Received("1234 text")}},
          {"1234567890 long",
           false,
           Kind::reply,
           INT_MAX,
           "long",
           false,
           false,
           true,
           {Received("1234567890 long")}}}},
        {"blank and carriage-return lines",
         {{"", false, Kind::blank, 0, "", false, false, false, {}},
          {"\r", false, Kind::junk, 0, "", false, false, false, {Received("\r")}}}},
        {"a zero byte ends what is matched, not what is traced",
         {{std::string("220 ok\0tail", 11),
           true,
           Kind::reply,
           220,
           "ok",
           false,
           false,
           true,
           {Received(std::string("220 ok\0tail", 11))}}}},
        {"a greeting over three lines acts on its first",
         {{"220-Welcome",
           true,
           Kind::reply,
           220,
           "Welcome",
           true,
           false,
           true,
           {Received("220-Welcome")}},
          {"220-second",
           false,
           Kind::continuation,
           220,
           "second",
           true,
           false,
           true,
           {Received("220-second")}},
          {"220 last",
           false,
           Kind::continuation,
           220,
           "last",
           false,
           true,
           true,
           {Received("220 last")}},
          {"331 password",
           true,
           Kind::reply,
           331,
           "password",
           false,
           false,
           true,
           {Received("331 password")}}}},
        {"the FEAT reply: indented lines and other codes do not close it",
         {{"211-Features:",
           true,
           Kind::reply,
           211,
           "Features:",
           true,
           false,
           true,
           {Received("211-Features:")}},
          {" MDTM", false, Kind::continuation, 0, "", false, false, true, {Received(" MDTM")}},
          {"213 in the block",
           false,
           Kind::continuation,
           213,
           "in the block",
           false,
           false,
           true,
           {Received("213 in the block")}},
          {"211", false, Kind::continuation, 211, "", false, true, true, {Received("211")}},
          {"211 End", false, Kind::reply, 211, "End", false, false, true, {Received("211 End")}}}},
        {"junk lines: a few traced, each cut, then none",
         {{"junk 1", false, Kind::junk, 0, "", false, false, false, {Received("junk 1")}},
          {std::string(100, 'x'),
           false,
           Kind::junk,
           0,
           "",
           false,
           false,
           false,
           {Received(std::string(80, 'x') + " [cut]")}},
          {"junk 3", false, Kind::junk, 0, "", false, false, false, {Received("junk 3")}},
          {"junk 4", false, Kind::junk, 0, "", false, false, false, {Received("junk 4")}},
          {"junk 5", false, Kind::junk, 0, "", false, false, false, {Received("junk 5")}},
          {"junk 6", false, Kind::junk, 0, "", false, false, false, {Received("junk 6")}},
          {"junk 7", false, Kind::junk, 0, "", false, false, false, {Received("junk 7")}},
          {"junk 8",
           false,
           Kind::junk,
           0,
           "",
           false,
           false,
           false,
           {Received("junk 8"), ") further lines that are not replies go untraced"}},
          {"junk 9", false, Kind::junk, 0, "", false, false, false, {}},
          kStep220}},
    };
    static_assert(ReplyLines::kMaxTracedJunk == 8 && ReplyLines::kJunkTraceBytes == 80);
    for (const Script& script : scripts) {
        ReplyLines r;
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            RunStep(r, script.steps[i],
                    std::string(script.name) + ", line " + std::to_string(i + 1));
        }
        EXPECT_EQ(r.untraced(), "") << script.name;
    }
}

// Replies that change nothing: the first few are traced, then only counted;
// the count comes before the next line that is traced, and once only.
// Whether a reply is idle is what the caller says of it, also for the lines
// of a multi-line reply it opens.
TEST(ReplyLines, IdleRepliesAreCountedAfterTheFirstFew) {
    const std::size_t n = ReplyLines::kMaxTracedIdle;
    ReplyLines r;
    for (std::size_t i = 1; i <= n + 5; ++i) {
        ReplyLines::Line l = r.read("502 no");
        r.take(l, false);
        EXPECT_TRUE(l.bRenews) << i;
        std::vector<std::string> want;
        if (i <= n) {
            want.push_back(Received("502 no"));
        }
        if (i == n) {
            want.push_back(") further replies that change nothing are only counted");
        }
        EXPECT_EQ(l.vecTraces, want) << i;
    }
    // A multi-line reply that does nothing: its lines are idle too.
    for (const char* line : {"150-opening", " more", "150 done"}) {
        ReplyLines::Line l = r.read(line);
        r.take(l, false);
        EXPECT_TRUE(l.vecTraces.empty()) << line;
    }
    // Junk is traced on a budget of its own and does not bring the count out.
    ReplyLines::Line junk = r.read("junk");
    r.take(junk, false);
    EXPECT_EQ(junk.vecTraces, std::vector<std::string>{Received("junk")});

    ReplyLines::Line acting = r.read("230 in");
    r.take(acting, true);
    EXPECT_EQ(acting.vecTraces,
              (std::vector<std::string>{") 8 replies that changed nothing not traced",
                                        Received("230 in")}));

    // A multi-line reply that acts: its lines are traced whatever they are.
    for (const char* line : {"211-Features:", " SIZE", "211 End"}) {
        ReplyLines::Line l = r.read(line);
        r.take(l, std::string(line) == "211-Features:");
        EXPECT_EQ(l.vecTraces, std::vector<std::string>{Received(line)}) << line;
    }

    ReplyLines::Line idle = r.read("226 done");
    r.take(idle, false);
    EXPECT_TRUE(idle.vecTraces.empty());
    EXPECT_FALSE(idle.bTraced);
    EXPECT_EQ(r.untraced(), ") 1 replies that changed nothing not traced");
    EXPECT_EQ(r.untraced(), "");
}

// A multi-line reply past its bounds: the line that crosses one is still
// traced, then the reader gives up on the server. The opening line counts
// against neither bound.
TEST(ReplyLines, MultiLineReplyEndsAtItsBounds) {
    struct Case {
        const char* name;
        std::string line; // each line after the opening one
        std::size_t overAt;
    };
    const std::size_t kLines = ReplyLines::kMaxReplyLines;
    // 1024 bytes and the line feed: 64 such lines hold 65600 bytes, over the
    // bound by their line feeds.
    static_assert(ReplyLines::kMaxReplyBytes == 65536);
    const std::vector<Case> cases = {
        {"lines", " short", kLines + 1},
        {"bytes", std::string(1024, 'y'), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyLines r;
        ReplyLines::Line open = r.read("220-" + std::string(2000, 'o'));
        r.take(open, true);
        ASSERT_FALSE(open.bOver);
        for (std::size_t i = 1; i <= c.overAt; ++i) {
            ReplyLines::Line l = r.read(c.line);
            r.take(l, false);
            ASSERT_EQ(l.eKind, Kind::continuation);
            if (i < c.overAt) {
                ASSERT_FALSE(l.bOver) << i;
                ASSERT_TRUE(l.bRenews) << i;
                continue;
            }
            EXPECT_TRUE(l.bOver);
            EXPECT_FALSE(l.bRenews);
            // Traced while the session's budget lasts (the opening line is
            // the first of it); the closing note always.
            std::vector<std::string> want;
            if (i + 1 <= ReplyLines::kMaxTracedReplies) {
                want.push_back(Received(c.line));
            }
            want.push_back(") Multi-line reply too long, closing the session");
            EXPECT_EQ(l.vecTraces, want);
        }
    }
    // A reply that closes in time starts the count again for the next one.
    ReplyLines r;
    for (int round = 0; round < 3; ++round) {
        ReplyLines::Line open = r.read("230-in");
        r.take(open, true);
        for (std::size_t i = 0; i + 1 < kLines; ++i) {
            ReplyLines::Line l = r.read(" line");
            r.take(l, false);
            ASSERT_FALSE(l.bOver) << round << " " << i;
        }
        ReplyLines::Line close = r.read("230 in");
        r.take(close, false);
        ASSERT_TRUE(close.bCloses);
        ASSERT_FALSE(close.bOver) << round;
    }
}

// Every reply line, acted on or not, counts against one budget of the
// session: past it nothing more reaches the trace, and the count comes out
// when asked (the session asks when it stops). Idle replies counted before
// the budget ran out come out first, on the next traced line.
TEST(ReplyLines, EveryReplyCountsAgainstTheSessionBudget) {
    const std::size_t n = ReplyLines::kMaxTracedReplies;
    const std::size_t idle = ReplyLines::kMaxTracedIdle + 3;
    ReplyLines r;
    for (std::size_t i = 1; i <= idle; ++i) {
        ReplyLines::Line l = r.read("502 no");
        r.take(l, false);
    }
    std::size_t traced = ReplyLines::kMaxTracedIdle;
    for (std::size_t i = 1; traced < n + 10; ++i, ++traced) {
        ReplyLines::Line l = r.read("331 password");
        r.take(l, true);
        EXPECT_TRUE(l.bRenews) << i;
        std::vector<std::string> want;
        if (i == 1) {
            want.push_back(") 3 replies that changed nothing not traced");
        }
        if (traced < n) {
            want.push_back(Received("331 password"));
        }
        if (traced + 1 == n) {
            want.push_back(") further replies are only counted");
        }
        EXPECT_EQ(l.vecTraces, want) << i;
        EXPECT_EQ(l.bTraced, traced < n) << i;
    }
    // Idle replies, multi-line replies and their lines go to the same count.
    for (const char* line : {"502 no", "211-Features:", " SIZE", "211 End"}) {
        ReplyLines::Line l = r.read(line);
        r.take(l, std::string(line) == "211-Features:");
        EXPECT_TRUE(l.vecTraces.empty()) << line;
    }
    EXPECT_EQ(r.untraced(), ") 14 further replies not traced");
    EXPECT_EQ(r.untraced(), "");
}

// GCC 12 reports a false "may be used uninitialized" inside <regex> when
// built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tracelog.h"

#include "gCommon.h"

#include <wx/init.h>
#include <wx/thread.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

using namespace WEXA;

namespace {

const bool kLocaleReady = (vInitLocale(), true);

// Points standard error at a temporary file for the life of the object.
class StderrToFile {
public:
    StderrToFile() {
        char name[] = "/tmp/fnd_trace_XXXXXX";
        const int fd = mkstemp(name);
        m_path = name;
        std::fflush(stderr);
        m_saved = dup(2);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrToFile() {
        restore();
        std::remove(m_path.c_str());
    }
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    std::vector<std::string> lines() const {
        std::ifstream in(m_path);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) {
            out.push_back(l);
        }
        return out;
    }

private:
    std::string m_path;
    int m_saved = -1;
};

TEST(TraceLine, TimeColonTextLiterally) {
    vInitLocale();
    std::tm t{};
    t.tm_year = 121;
    t.tm_mon = 3;
    t.tm_mday = 15;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    const wxLongLong_t ms = static_cast<wxLongLong_t>(mktime(&t)) * 1000 + 250;
    const std::vector<std::pair<wxString, std::string>> cases = {
        {"100% done", "09:05:07: 100% done\n"},
        {"[ftp_test]after start ftp %s %d", "09:05:07: [ftp_test]after start ftp %s %d\n"},
        {"", "09:05:07: \n"},
        {wxString::FromUTF8("測速 完成"), "09:05:07: 測速 完成\n"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(TraceLog::szFormatLine(text, ms), want);
    }
    // A locale that cannot express the text still leaves it readable.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(TraceLog::szFormatLine(wxString::FromUTF8("測速 ok"), ms), "09:05:07: 測速 ok\n");
    vInitLocale();
}

// Server text in a trace line: terminal controls are shown, not obeyed, and
// a huge record is cut at the bound with a mark, whole characters kept.
TEST(TraceLine, ControlsEscapedAndLongTextCut) {
    vInitLocale();
    const std::size_t bound = TraceLog::kMaxTextBytes;
    const auto body = [](const std::string& line) {
        const std::size_t at = line.find(": ");
        return at == std::string::npos ? line : line.substr(at + 2);
    };
    const std::vector<std::pair<wxString, std::string>> cases = {
        {wxString::FromUTF8("\x1b[2Jred\x07\r"), "\\x1b[2Jred\\x07\\x0d\n"},
        {"a\tb\x7f", "a\\x09b\\x7f\n"},
        {wxString(wchar_t(0x9b)) + "1m", "\\x9b1m\n"},
        {wxString(wchar_t(0x85)) + "next", "\\x85next\n"},
        // The line and paragraph separators break lines in many viewers.
        {wxString::FromUTF8("ver=3\u202812:00:00: [ftp_test]FAKE"),
         "ver=3\\u202812:00:00: [ftp_test]FAKE\n"},
        {wxString::FromUTF8("a\u2029b\u2028\u2029"), "a\\u2029b\\u2028\\u2029\n"},
        // Their neighbours are ordinary characters.
        {wxString::FromUTF8("\u2027\u202f\u2026"), "\u2027\u202f\u2026\n"},
        {"two\nlines", "two\n\tlines\n"},
        {"\n", "\n\t\n"},
        // A line feed in outside text cannot forge a record of its own.
        {"ver=3\n12:00:00: [ftp_test]FAKE download passed",
         "ver=3\n\t12:00:00: [ftp_test]FAKE download passed\n"},
        // Marks count against the bound; a cut never leaves a line unmarked.
        {wxString(bound - 1, 'x') + "\ny", std::string(bound - 1, 'x') + TraceLog::kCutMark + "\n"},
        {wxString(bound - 2, 'x') + "\ny",
         std::string(bound - 2, 'x') + "\n\t" + TraceLog::kCutMark + "\n"},
        {wxString(bound, 'x'), std::string(bound, 'x') + "\n"},
        {wxString(bound + 1, 'x'), std::string(bound, 'x') + TraceLog::kCutMark + "\n"},
        {wxString(10 * 1024 * 1024, 'y'), std::string(bound, 'y') + TraceLog::kCutMark + "\n"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(body(TraceLog::szFormatLine(text, 0)), want) << text.Left(40);
    }
    // Whatever the text, every line after the first starts with the mark.
    for (const wxString& text :
         {wxString(3 * bound, '\n'), wxString::FromUTF8("a\n\r\n\x1b\n測\n"), wxString("\n\t\n")}) {
        const std::string line = TraceLog::szFormatLine(text, 0);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        for (std::size_t at = line.find('\n'); at + 1 < line.size(); at = line.find('\n', at + 1)) {
            EXPECT_EQ(line[at + 1], TraceLog::kContinuation) << at;
        }
        EXPECT_LE(line.size(), 10 + bound + std::strlen(TraceLog::kCutMark) + 1);
    }
    // Three-byte characters: the cut never splits one.
    wxString wide;
    for (std::size_t i = 0; i < bound; ++i) {
        wide << wxString::FromUTF8("測");
    }
    const std::string cut = body(TraceLog::szFormatLine(wide, 0));
    ASSERT_GT(cut.size(), std::strlen(TraceLog::kCutMark) + 1);
    EXPECT_LE(cut.size(), bound + std::strlen(TraceLog::kCutMark) + 1);
    EXPECT_EQ(cut.substr(cut.size() - std::strlen(TraceLog::kCutMark) - 1),
              std::string(TraceLog::kCutMark) + "\n");
    EXPECT_EQ((cut.size() - std::strlen(TraceLog::kCutMark) - 1) % 3, 0u);
    // Escapes that would push the text past the bound are cut as well.
    const std::string esc = body(TraceLog::szFormatLine(wxString(bound, '\x1b'), 0));
    EXPECT_EQ(esc.size(), bound + std::strlen(TraceLog::kCutMark) + 1);
}

TEST(Locale, CtypeFromEnvironmentOthersStayC) {
    struct Case {
        const char* lcAll;
        bool multibyte;
    };
    const char* const savedLcAll = std::getenv("LC_ALL");
    const std::string saved = savedLcAll ? savedLcAll : "";
    // "C" and an unknown locale fall back to C.UTF-8; C.UTF-8 is taken as is.
    for (const Case& c : {Case{"C.UTF-8", true}, Case{"C", true}, Case{"xx_NOWHERE.UTF-8", true}}) {
        setenv("LC_ALL", c.lcAll, 1);
        vInitLocale();
        EXPECT_EQ(MB_CUR_MAX > 1, c.multibyte) << c.lcAll;
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C") << c.lcAll;
        EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C") << c.lcAll;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.02f", 1234.5);
        EXPECT_STREQ(buf, "1234.50");
        EXPECT_FALSE(wxString::FromUTF8("測速").mb_str(wxConvLibc).length() == 0) << c.lcAll;
    }
    if (savedLcAll) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    vInitLocale();
}

// Eight threads log through vSavelog at once; every line must arrive whole,
// once, without any event loop or flush, both before the toolkit is
// initialised (every thread counts as main) and after (workers would
// otherwise be buffered for the main thread's idle time).
TEST(TraceLog, EightThreadsLoseAndInterleaveNothing) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    const std::string pad(180, 'x');
    StderrToFile capture;
    vInstallTrace();

    auto runPhase = [&](char phase) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    gCommon::vSavelog(
                        wxString::Format("[phase%c]t%d line %d 100%% 測速 ", phase, t, i) + pad);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
    };

    runPhase('A');
    wxInitializer init;
    ASSERT_TRUE(init.IsOk());
    // The toolkit's start-up drops the earlier target; the window installs
    // it after start-up, as here.
    vInstallTrace();
    runPhase('B');
    // Logged by a thread that never went through vSavelog: the toolkit holds
    // it back until the main thread flushes.
    std::thread([] { wxLogMessage("%s", "[phaseC]direct"); }).join();
    const std::vector<std::string> beforeFlush = capture.lines();
    vFlushTrace();
    capture.restore();
    // Phases A and B were complete without any flush; only the direct record
    // waited for it.
    EXPECT_EQ(beforeFlush.size(), size_t(2 * kThreads * kLines));

    const std::regex shape(R"((\d\d:\d\d:\d\d): \[phase([AB])\]t(\d) line (\d+) 100% 測速 (x+))");
    std::map<char, std::set<std::pair<int, int>>> seen;
    bool sawDirect = false;
    for (const std::string& line : capture.lines()) {
        if (line.size() > 10 && line.substr(8) == ": [phaseC]direct") {
            sawDirect = true;
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << "broken line: " << line.substr(0, 120);
        EXPECT_EQ(m[5].length(), pad.size());
        const bool fresh = seen[m[2].str()[0]].insert({std::stoi(m[3]), std::stoi(m[4])}).second;
        EXPECT_TRUE(fresh) << "repeated: " << line.substr(0, 60);
    }
    EXPECT_EQ(seen['A'].size(), size_t(kThreads * kLines));
    EXPECT_EQ(seen['B'].size(), size_t(kThreads * kLines));
    EXPECT_TRUE(sawDirect);
}

} // namespace

// GCC 12 reports a false "may be used uninitialized" inside <regex> when
// built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "wexa_helpers.h"
#include "tracelog.h"
#include "foundation/trim_blanks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

using namespace WEXA;

namespace {

// Texts are converted with the locale, as in the program.
const bool kLocaleReady = (vInitLocale(), true);

// One row of the split table. The texts are UTF-8 bytes and become wxString only inside the test
// body; pieces lists the expected result in order.
struct SplitCase {
    const char* text;
    const char* sep;
    std::vector<const char*> pieces;
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, GivesPiecesInOrder) {
    const SplitCase& c = GetParam();
    const PieceList got = split(wxString::FromUTF8(c.text), wxString::FromUTF8(c.sep));
    // The size check must stop the test on a mismatch, because the loop below indexes c.pieces by
    // the size of got.
    ASSERT_EQ(got.size(), c.pieces.size()) << "text '" << c.text << "'";
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], wxString::FromUTF8(c.pieces[i]))
            << "piece " << i << " of '" << c.text << "'";
    }
}

// A text with n separators gives n + 1 pieces, so "a,b," gives "a", "b" and an empty last one. The
// empty text is the exception and gives no piece at all. A longer separator counts only as a
// whole: "x::y::" is cut twice, into three pieces.
INSTANTIATE_TEST_SUITE_P(Cases, SplitTable,
                         ::testing::Values(SplitCase{"", ",", {}}, SplitCase{"abc", ",", {"abc"}},
                                           SplitCase{"a,,b", ",", {"a", "", "b"}},
                                           SplitCase{"a,b,", ",", {"a", "b", ""}},
                                           SplitCase{",", ",", {"", ""}},
                                           SplitCase{"a=b=c", "=", {"a", "b", "c"}},
                                           SplitCase{"x::y::", "::", {"x", "y", ""}},
                                           SplitCase{"測試;速度", ";", {"測試", "速度"}},
                                           // No defined result for an empty separator; it must end.
                                           SplitCase{"abc", "", {"abc"}}));

// One row of the key and value table. Each key is listed once in entries, since the expected map
// is filled by assignment and a second one would overwrite the first.
struct KvCase {
    const char* text;
    std::vector<std::pair<const char*, const char*>> entries;
};

class KeyValTable : public ::testing::TestWithParam<KvCase> {};

TEST_P(KeyValTable, BuildsExactlyTheseEntries) {
    const KvCase& c = GetParam();
    const KeyValMap got = processkeyval(wxString::FromUTF8(c.text));
    KeyValMap want;
    for (const auto& [k, v] : c.entries) {
        want[wxString::FromUTF8(k)] = wxString::FromUTF8(v);
    }
    // Whole maps are compared, so an entry too many fails just as a missing one does.
    EXPECT_EQ(got, want) << "text '" << c.text << "'";
}

// A piece is cut at its first "=", so "k==v" gives the value "=v", and a piece without "=" is
// dropped. Values of a repeated key are joined in order: "a=1;b=2;a=3" gives "13" for a. An empty
// key is kept, and blanks and letter case in keys count.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyValTable,
    ::testing::Values(KvCase{"", {}}, KvCase{"k=v;;", {{"k", "v"}}}, KvCase{"k", {}},
                      KvCase{"k=", {{"k", ""}}}, KvCase{"=v", {{"", "v"}}},
                      KvCase{"url=x?a=b", {{"url", "x?a=b"}}}, KvCase{"k==v", {{"k", "=v"}}},
                      KvCase{"a=1;b=2;a=3", {{"a", "13"}, {"b", "2"}}},
                      KvCase{" k=v", {{" k", "v"}}}, KvCase{";;;", {}},
                      KvCase{"a;b=1;c", {{"b", "1"}}}, KvCase{"K=1;k=2", {{"K", "1"}, {"k", "2"}}},
                      KvCase{"isp=中華;x=y=z=", {{"isp", "中華"}, {"x", "y=z="}}}));

TEST(GetValFromKey, ExactKeyOnly) {
    const KeyValMap map = processkeyval("Ver=3.1;empty=;Key=v");
    EXPECT_EQ(getvalfromkey(map, "Ver"), "3.1");
    EXPECT_EQ(getvalfromkey(map, "ver"), "");
    EXPECT_EQ(getvalfromkey(map, "VER"), "");
    // A key with an empty value and a missing key both give the empty text, so a caller cannot
    // tell them apart by the result.
    EXPECT_EQ(getvalfromkey(map, "empty"), "");
    EXPECT_EQ(getvalfromkey(map, "missing"), "");
    EXPECT_EQ(getvalfromkey(map, "Key "), "");
    EXPECT_EQ(getvalfromkey({}, "Ver"), "");
}

TEST(TrimBlanks, OnlyBlanksAreStripped) {
    // Only the space character is stripped, and any other character stops the trimming. " \r\n "
    // therefore keeps its line break, and "\ta " loses only the space at its end.
    const std::vector<std::pair<wxString, wxString>> cases = {
        {"  a b  ", "a b"}, {"\ta ", "\ta"},
        {"   ", ""},        {"", ""},
        {"x", "x"},         {" \r\n ", "\r\n"},
        {"a\t", "a\t"},     {wxString::FromUTF8(" 速度 "), wxString::FromUTF8("速度")},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(trim_blanks(in), want) << "input '" << in.utf8_string() << "'";
    }
}

TEST(GetAppVersion, EveryType) {
    // Types 1 and 2 pick the short forms; the other numbers tried, 0, 3, 7 and -1, give the full
    // four-part text.
    const std::vector<std::pair<int, const char*>> cases = {
        {1, "3.0"}, {2, "3.0.3"}, {3, "3.0.3.0"}, {0, "3.0.3.0"}, {7, "3.0.3.0"}, {-1, "3.0.3.0"}};
    for (const auto& [type, want] : cases) {
        EXPECT_EQ(GetAppVersion(type), want) << "type " << type;
    }
}

TEST(ReplaceStringInPlace, ReplacementsAreNotSearchedAgain) {
    struct Case {
        std::string subject, search, replace, want;
    };
    // The search goes on behind the inserted text: "aaa" with "a" replaced by "aa" ends at six
    // letters instead of growing without end. An empty search text leaves the subject as it is.
    const std::vector<Case> cases = {
        {"aaa", "a", "aa", "aaaaaa"}, {"a-b-c", "-", "", "abc"}, {"abcabc", "bc", "X", "aXaX"},
        {"none", "z", "y", "none"},   {"", "a", "b", ""},        {"abc", "", "x", "abc"},
    };
    // Each case is copied, because the function changes the subject in place and the table is
    // const.
    for (Case c : cases) {
        ReplaceStringInPlace(c.subject, c.search, c.replace);
        EXPECT_EQ(c.subject, c.want) << "search '" << c.search << "'";
    }
}

TEST(CurrentSystemTime, HasTheFixedShape) {
    const std::string t = getCurrentSystemTime();
    // The time differs on each run, so only the shape is compared. regex_match needs the whole
    // text to fit, which rules out a trailing line break.
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << t;
}

TEST(WriteLog, AppendsOneLinePerCall) {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/fnd_writelog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/log.txt";
    EXPECT_EQ(writeLog(path, "first"), 0);
    // The percent sign and the Chinese text must reach the file unchanged, so the text may not be
    // treated as a format.
    EXPECT_EQ(writeLog(path, wxString::FromUTF8("第二 100%")), 0);
    std::ifstream in(path);
    std::string l1, l2, extra;
    ASSERT_TRUE(std::getline(in, l1));
    ASSERT_TRUE(std::getline(in, l2));
    // A third read has to fail, which proves that two calls left exactly two lines.
    EXPECT_FALSE(std::getline(in, extra));
    const std::regex shape(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},(.*))");
    std::smatch m;
    // The match results point into the line that was searched, so l1 and l2 must stay unchanged
    // while m is read.
    ASSERT_TRUE(std::regex_match(l1, m, shape)) << l1;
    EXPECT_EQ(m[1], "first");
    ASSERT_TRUE(std::regex_match(l2, m, shape)) << l2;
    EXPECT_EQ(m[1], "第二 100%");
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(WriteLog, MissingDirectoryFailsWithMessage) {
    // The process number keeps the name apart from those of other runs, and nothing here creates
    // the directory.
    const std::string path = "/tmp/fnd_no_such_dir_" + std::to_string(getpid()) + "/x.log";
    testing::internal::CaptureStderr();
    const int rc = writeLog(path, "x");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    // The full captured text is compared, so the message must come once, with its line break and
    // nothing beside it.
    EXPECT_EQ(err, "Couldn't open " + path + "\n");
}

TEST(NetHelpers, InterfaceIndexAndAddressChecks) {
    // Valid interface indexes start at 1, which leaves 0 free to mean that the name is unknown or
    // null.
    EXPECT_GT(getifindex("lo"), 0u);
    EXPECT_EQ(getifindex("fnd-no-such-if"), 0u);
    EXPECT_EQ(getifindex(nullptr), 0u);

    const std::vector<std::tuple<const char*, bool, bool>> cases = {
        {"127.0.0.1", true, false},     {"169.254.0.1", true, false}, {"256.1.1.1", false, false},
        {"1.2.3", false, false},        {"::1", false, true},         {"2001:db8::1", false, true},
        {"2001:db8:::1", false, false}, {"", false, false},           {"abc", false, false},
    };
    for (const auto& [text, v4, v6] : cases) {
        EXPECT_EQ(is_valid_ipv4(text), v4) << text;
        EXPECT_EQ(is_valid_ipv6(text), v6) << text;
    }
    EXPECT_FALSE(is_valid_ipv4(nullptr));
    EXPECT_FALSE(is_valid_ipv6(nullptr));
}

} // namespace

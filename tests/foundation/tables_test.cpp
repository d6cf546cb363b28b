/*
 * Checks the constant text tables: the lines of the agreement and the encoded captions and
 * messages of the error exits. The agreement test walks the array once, notes the elements that
 * hold a tab as headings, and then uses their positions to check the paragraphs in between. The
 * error tests run entries through textDecode and also search the running binary for their plain
 * text. A flag computed during static initialisation records whether the tables could be used
 * before main.
 */
#include "wexa_tables.h"
#include "wexa_codec.h"

#include <wx/string.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

using namespace WEXA;

namespace {

// Read during static initialisation, as other units' initialisers may.
const bool kReadyAtStaticInit =
    gMyAgreement[50] != nullptr && AsErrMsg[8][0] != '\0' && AsErrTitle[10][0] != '\0';

// Only reports the stored flag; looking at the tables here would be too late to notice a wrong
// order of initialisation.
TEST(Tables, ReadyBeforeMain) {
    EXPECT_TRUE(kReadyAtStaticInit);
}

const std::wstring kCrLf = L"\r\n";
// Also ends in kCrLf, so a test for kCrLf accepts both kinds of line, and only this one tells them
// apart.
const std::wstring kBlankAfter = L"\r\n\r\n";

bool bEndsWith(const std::wstring& s, const std::wstring& tail) {
    // The size is compared first because the subtraction would wrap around for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Agreement, ShapeOfTitleOpeningAndElevenArticles) {
    ASSERT_EQ(giAgreementLineLen, 51);
    ASSERT_EQ(std::size(gMyAgreement), 51u);
    const wchar_t* const numbers[] = {L"第一條", L"第二條", L"第三條",  L"第四條",
                                      L"第五條", L"第六條", L"第七條",  L"第八條",
                                      L"第九條", L"第十條", L"第十一條"};
    std::vector<size_t> headings;
    for (size_t i = 0; i < 51; ++i) {
        ASSERT_NE(gMyAgreement[i], nullptr);
        const std::wstring e = gMyAgreement[i];
        ASSERT_TRUE(bEndsWith(e, kCrLf)) << "element " << i;
        // Line ends only at the end: one element, one line (or line + empty line).
        const std::wstring body = e.substr(0, e.find_first_of(L"\r\n"));
        EXPECT_FALSE(body.empty()) << "element " << i;
        EXPECT_TRUE(e == body + kCrLf || e == body + kBlankAfter) << "element " << i;
        if (e.find(L'\t') != std::wstring::npos) {
            headings.push_back(i);
        }
    }
    ASSERT_EQ(headings.size(), 11u);
    EXPECT_TRUE(bEndsWith(gMyAgreement[0], kBlankAfter));
    EXPECT_FALSE(bEndsWith(gMyAgreement[1], kBlankAfter));
    EXPECT_TRUE(bEndsWith(gMyAgreement[2], kBlankAfter));
    EXPECT_EQ(headings.front(), 3u);
    for (size_t a = 0; a < headings.size(); ++a) {
        const std::wstring head = gMyAgreement[headings[a]];
        // "number<TAB>subject", the number in order.
        EXPECT_EQ(head.substr(0, head.find(L'\t')), numbers[a]) << "article " << a + 1;
        EXPECT_GT(head.size(), head.find(L'\t') + 1 + kCrLf.size());
        EXPECT_FALSE(bEndsWith(head, kBlankAfter)) << "article " << a + 1;
        // The last article has no following heading and ends with the array.
        const size_t end = a + 1 < headings.size() ? headings[a + 1] : 51;
        ASSERT_GE(end - headings[a], 2u) << "article " << a + 1 << " has no paragraph";
        for (size_t p = headings[a] + 1; p < end; ++p) {
            // Only the last paragraph of an article is followed by an empty line.
            EXPECT_EQ(bEndsWith(gMyAgreement[p], kBlankAfter), p == end - 1) << "element " << p;
        }
    }
    std::wstring joined;
    for (const wchar_t* e : gMyAgreement) {
        joined += e;
    }
    EXPECT_NE(joined.find(L"Zendro"), std::wstring::npos);
    size_t empties = 0;
    for (size_t pos = 0; (pos = joined.find(L"\r\n\r\n", pos)) != std::wstring::npos; pos += 4) {
        ++empties;
    }
    // One for each of the eleven articles, plus those after elements 0 and 2.
    EXPECT_EQ(empties, 13u);
}

std::string szDecoded(const char* letters) {
    return textDecode(letters);
}

TEST(ErrorTables, EncodedEntriesDecodeToText) {
    ASSERT_EQ(std::size(AsErrTitle), 14u);
    ASSERT_EQ(std::size(AsErrMsg), 14u);
    for (const char* const* table : {AsErrTitle, AsErrMsg}) {
        for (int i = 0; i < iErrTableLen; ++i) {
            const std::string letters = table[i];
            // Letters a to p give 16 values, so a pair can hold one byte; an odd length would
            // leave half a pair.
            EXPECT_EQ(letters.size() % 2, 0u) << i;
            EXPECT_EQ(letters.find_first_not_of("abcdefghijklmnop"), std::string::npos) << i;
            const wxString text = wxString::FromUTF8(szDecoded(table[i]));
            // FromUTF8 returns an empty string for invalid UTF-8, so this catches bad bytes as
            // well as missing text.
            EXPECT_FALSE(text.empty()) << "entry " << i << " is not UTF-8 text";
        }
    }
    // The three error exits each have their own caption and text.
    std::set<std::string> titles, msgs;
    // A set drops duplicates, so four entries mean that all four texts differ.
    for (int code : {0, 7, 8, 10}) {
        titles.insert(szDecoded(AsErrTitle[code]));
        msgs.insert(szDecoded(AsErrMsg[code]));
    }
    EXPECT_EQ(titles.size(), 4u);
    EXPECT_EQ(msgs.size(), 4u);
}

TEST(ErrorTables, ProgramHoldsOnlyTheEncodedForm) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file would give an empty image, in which the plain text is trivially absent.
    ASSERT_GT(image.size(), 1000u);
    for (int code : {7, 8, 10}) {
        // The expected text is decoded at run time; written here as a literal it would itself end
        // up in the image and fail the test.
        const std::string title = szDecoded(AsErrTitle[code]);
        const std::string msg = szDecoded(AsErrMsg[code]);
        EXPECT_EQ(image.find(title), std::string::npos) << "caption " << code << " in the clear";
        EXPECT_EQ(image.find(msg), std::string::npos) << "text " << code << " in the clear";
        // Finding the encoded form proves that the search covers the tables, which gives the two
        // absences above their meaning.
        EXPECT_NE(image.find(AsErrMsg[code]), std::string::npos);
    }
}

} // namespace

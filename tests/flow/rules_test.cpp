// The decisions of the test sequence, by tables.
#include "flow/portal.h"
#include "flow/run_sequence.h"

#include <gtest/gtest.h>

#include <string>

using namespace WEXA;

namespace {

// Checks the small decision functions behind the test sequence, from the choice of address family
// to the action behind each button. Every test calls its function directly with plain values and
// compares the answer with the expected one; none builds a host, a thread or a record, and none
// shares state with another, so their order does not matter. Where the inputs are few, loops cover
// the whole range and work out the expected answer beside the call; otherwise a table lists chosen
// rows. Failure messages carry the input, so a broken row can be found without a debugger.
TEST(FamilyRule, Table) {
    struct Row {
        const char* wan4;
        const char* wan6;
        const char* letters;
        bool noWan;
        const char* result;
    };
    // Case matters in the substring test. "NULL" does not contain "null", so beside a "null" IPv6
    // it counts as an IPv4 address and gives "F". "null " does contain it but is not equal to it,
    // so the pair is not missing and the letters decide.
    const Row rows[] = {
        // Neither family: exit 7, whatever the letters.
        {"null", "null", "D", true, "D"},
        {"null", "null", "", true, ""},
        // Only IPv4: IPv4 only, whatever the version reply said.
        {"203.0.113.7", "null", "T", false, "F"},
        {"203.0.113.7", "null", "", false, "F"},
        // Only IPv6: IPv6 only.
        {"null", "2001:db8::7", "F", false, "T"},
        {"null", "2001:db8::7", "D", false, "T"},
        // Both: the letters, "D" when empty.
        {"203.0.113.7", "2001:db8::7", "", false, "D"},
        {"203.0.113.7", "2001:db8::7", "T", false, "T"},
        {"203.0.113.7", "2001:db8::7", "FT", false, "FT"},
        // An empty IPv4 text with a "null" IPv6 is no missing pair and does
        // not select IPv4: the letters decide.
        {"", "null", "T", false, "T"},
        {"", "null", "", false, "D"},
        {"null", "", "", false, "D"},
        // "contains" is a substring test, equality exact.
        {"xnullx", "null", "T", false, "T"},
        {"null", "nullish", "F", false, "F"},
        {"NULL", "null", "", false, "F"},
        {"null ", "null", "D", false, "D"},
    };
    for (const Row& r : rows) {
        const FamilyChoice c = family_rule(r.wan4, r.wan6, r.letters);
        SCOPED_TRACE(std::string(r.wan4) + " | " + r.wan6 + " | " + r.letters);
        EXPECT_EQ(c.bNoWan, r.noWan);
        // Without any address the letters are not compared, so the result column of the first two
        // rows has no effect.
        if (!r.noWan) {
            EXPECT_EQ(c.letters, r.result);
        }
    }
}

// "T" is looked for before "F", at any position: "FT" holds both and still gives IPv6Only.
// Lower-case letters match neither, so "t" and "f" end at Both like the empty text.
TEST(PassDriverChoice, Table) {
    const std::pair<const char*, PassDriver> rows[] = {
        {"T", PassDriver::IPv6Only}, {"FT", PassDriver::IPv6Only}, {"xTx", PassDriver::IPv6Only},
        {"F", PassDriver::IPv4Only}, {"DF", PassDriver::IPv4Only}, {"D", PassDriver::Both},
        {"", PassDriver::Both},      {"t", PassDriver::Both},      {"f", PassDriver::Both},
    };
    for (const auto& [letters, driver] : rows) {
        EXPECT_EQ(pass_driver(letters), driver) << letters;
    }
}

TEST(DisplayChoice, EveryPairOfCodes) {
    // The counters stay int so that a failure prints digits; a uint8_t would be streamed as a
    // character.
    for (int r4 = 0; r4 <= 9; ++r4) {
        for (int r6 = 0; r6 <= 9; ++r6) {
            // Only codes 2 to 5 count as an IPv4 failure here. Code 6 does not, so the pair 6 and
            // 0 keeps IPv6 hidden.
            const bool v4Failed = r4 == 2 || r4 == 3 || r4 == 4 || r4 == 5;
            // Both sides must hold: 2 and 6 shows IPv6, while 2 and 2 does not, since IPv6 has
            // nothing better to offer.
            const bool v6Ran = r6 == 0 || r6 == 1 || r6 == 6;
            EXPECT_EQ(bShowIPv6(static_cast<uint8_t>(r4), static_cast<uint8_t>(r6)),
                      v4Failed && v6Ran)
                << r4 << " " << r6;
        }
    }
    // The two cases of the figures shown.
    EXPECT_TRUE(bShowIPv6(2, 0));  // IPv4 without connection, IPv6 succeeds
    EXPECT_FALSE(bShowIPv6(0, 2)); // IPv4 succeeds, IPv6 fails
}

// The families differ at code 1: IPv4 still uploads, IPv6 skips. Code 2 skips for both, and the
// other listed codes skip for neither.
TEST(UploadSkip, Table) {
    struct Row {
        bool v6;
        uint8_t code;
        bool skip;
    };
    const Row rows[] = {
        {false, 0, false}, {false, 1, false}, {false, 2, true}, {false, 4, false},
        {false, 7, false}, {true, 0, false},  {true, 1, true},  {true, 2, true},
        {true, 4, false},  {true, 7, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(bSkipUpload(r.v6, r.code), r.skip) << r.v6 << " " << int(r.code);
    }
}

// An "@" is refused only before the path, where the text ahead of it is user information and the
// real host follows it. In "/a@b" it is an ordinary path character.
TEST(BrowserAddress, Table) {
    const std::pair<wxString, bool> rows[] = {
        {"http://portal.velmar.example/result?id=1&x=2", true},
        {"https://www.velmar.example/download/", true},
        {"HTTPS://WWW.VELMAR.EXAMPLE", true},
        {"http://192.0.2.1:8080/r", true},
        {"http://[2001:db8::1]/r", true},
        {"http://[2001:db8::1]:80/r", true},
        {"http://user@portal.velmar.example/", false},
        {"http://portal.velmar.example@evil.example/", false},
        {"http://portal.velmar.example/a@b", true},
        {"http://h/x\"y", false},
        {"http://h/x'y", false},
        {"http://h/x\\y", false},
        {"http://h/x<y>", false},
        {"http://h/x|y", false},
        {"http://h/%20x", true},
        {wxString::FromUTF8("https://例え.example/結果"), true},
        {"", false},
        {"portal.velmar.example/result", false},
        {"//portal.velmar.example/", false},
        {"ftp://portal.velmar.example/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http:/portal.velmar.example", false},
        {"http://", false},
        {"http:///path", false},
        {"http://?q", false},
        {"http://:80/", false},
        {"http://host:8x/", false},
        {"http://[2001:db8::1/", false},
        {"http://[]/", false},
        {"http://host/a b", false},
        {" http://host/", false},
        {"http://host/\t", false},
        {"http://host/\n", false},
        {"http://host/\x7f", false},
        {wxString::FromUTF8("http://host/\xc2\x85"), false}, // NEL
        {wxString::FromUTF8("http://host/\xc2\xa0"), false}, // no-break space
        {wxString::FromUTF8("http://host/\xe2\x80\xae"
                            "gpj"),
         false},                                                 // right-to-left override
        {wxString::FromUTF8("http://ho\xe2\x80\x8bst/"), false}, // zero-width space
        {"-http://host/", false},
    };
    for (const auto& [address, ok] : rows) {
        EXPECT_EQ(bBrowserAddressOk(address), ok) << address.utf8_string();
    }
    // The length limit, counted in characters.
    const wxString head = "http://h.example/";
    // Pads the 17 characters of head with "a" to exactly the limit. The subtraction is unsigned,
    // so the limit must not fall below the length of head.
    const wxString at = head + wxString('a', kBrowserAddressMax - head.length());
    EXPECT_EQ(at.length(), kBrowserAddressMax);
    EXPECT_TRUE(bBrowserAddressOk(at));
    // The limit itself is still accepted; one character more is refused.
    EXPECT_FALSE(bBrowserAddressOk(at + "a"));
}

TEST(ButtonTable, EveryButtonInEveryState) {
    using A = ButtonAction;
    // A default action stands for a button that does nothing. Actions are compared whole, so a
    // wrong image fails as well as a wrong deed.
    const A nothing{};
    const int states[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int s : states) {
        SCOPED_TRACE("state " + std::to_string(s));
        // The bulletin flag changes only Next in state 4; running both values shows that no other
        // button depends on it.
        for (bool bulletin : {false, true}) {
            // Previous: only the version-alarm screen continues.
            EXPECT_EQ(button_action(s, RunButton::Previous, bulletin),
                      (s == 2 ? A{ButtonDo::Announce, ButtonImage::button_n_out, false} : nothing));

            A next = nothing;
            if (s == 1 || s == 2) {
                next = {ButtonDo::Download, ButtonImage::button_d_out, false};
            } else if (s == 4) {
                next = {bulletin ? ButtonDo::AgreeBulletin : ButtonDo::AgreeTest,
                        ButtonImage::button_y_out, false};
            } else if (s == 6) {
                // The only expected action whose last member is true.
                next = {ButtonDo::Again, ButtonImage::None, true};
            } else if (s == 8) {
                next = {ButtonDo::Test, ButtonImage::button_n_out, false};
            }
            EXPECT_EQ(button_action(s, RunButton::Next, bulletin), next);

            // Close without an image is the starting point, and states 3, 9, 11 and 12 keep it.
            A cancel{ButtonDo::Close, ButtonImage::None, false};
            if (s == 1 || s == 2 || s == 4 || s == 8) {
                cancel.image = ButtonImage::button_c_out;
            } else if (s == 5 || s == 6) {
                cancel.image = ButtonImage::button_q_out;
            } else if (s == 7 || s == 10) {
                // Here Cancel leads back to the announcement instead of closing, so the whole
                // action is replaced and not just its image.
                cancel = {ButtonDo::Announce, ButtonImage::button_p_out, false};
            }
            EXPECT_EQ(button_action(s, RunButton::Cancel, bulletin), cancel);

            // The outer parentheses are needed: the preprocessor would otherwise split the macro's
            // argument at the commas inside the braces.
            EXPECT_EQ(button_action(s, RunButton::Report, bulletin),
                      (s == 6 ? A{ButtonDo::OpenResult, ButtonImage::None, false} : nothing));
            EXPECT_EQ(button_action(s, RunButton::Copyright, bulletin),
                      (s == 4 ? A{ButtonDo::License, ButtonImage::None, false} : nothing));
        }
    }
}

} // namespace

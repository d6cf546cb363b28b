// The hidden key sequences as key-down streams: which key completes a
// sequence, what stays the previous key, and what each screen opens.
#include "flow/hidden_keys.h"

#include <gtest/gtest.h>

#include <wx/defs.h>

#include <vector>

#include "flow/run_states.h"

using namespace WEXA;

namespace {

// Feeds key-downs to keyStep one at a time and compares every step with a table. The previous key
// code returned by one step goes into the next call and is the only state carried between keys.
// Two smaller tables call chkExtKey and hiddenActionFor directly, without a key stream. The
// assertion ties the KEY_ constants to the wxWidgets codes at compile time, because the cases
// below are written with WXK_ codes; a mismatch stops the build instead of showing up as a
// sequence that does not fire.
static_assert(KEY_BACKSPACE == WXK_BACK && KEY_TAB == WXK_TAB && KEY_RETURN == WXK_RETURN &&
              KEY_ESCAPE == WXK_ESCAPE && KEY_SPACE == WXK_SPACE && KEY_DELETE == WXK_DELETE &&
              KEY_HOME == WXK_HOME);

// Key-downs as GTK delivers them: letters with their upper-case code and
// the typed character; keys without a character carry 0; a modifier key's
// own key-down has no character.
KeyPress Plain(int code, uint32_t ch) {
    // The last member says whether a modifier is held, and it stays false even for Shift's own
    // first key-down.
    return {code, ch, false};
}
// Differs from Plain in the modifier flag alone, so kShiftR and kCapsR have the same code and
// character and only the flag separates them.
KeyPress Mod(int code, uint32_t ch) {
    return {code, ch, true};
}
const KeyPress kBack = Plain(WXK_BACK, 8);
const KeyPress kDel = Plain(WXK_DELETE, 127);
const KeyPress kDelNoChar = Plain(WXK_DELETE, 0);
const KeyPress kr = Plain('R', 'r');
const KeyPress kCapsR = Plain('R', 'R'); // Caps Lock is no modifier
const KeyPress kShiftR = Mod('R', 'R');
const KeyPress kCtrlR = Mod('R', 'r');
const KeyPress kHome = Plain(WXK_HOME, 0);
const KeyPress kCtrlHome = Mod(WXK_HOME, 0);
const KeyPress kShiftDown = Plain(WXK_SHIFT, 0);
const KeyPress kCtrlDown = Mod(WXK_CONTROL, 0); // GTK: Control already held by a second press
const KeyPress kx = Plain('X', 'x');
const KeyPress kSpace = Plain(WXK_SPACE, ' ');
const KeyPress kTab = Plain(WXK_TAB, 9);
const KeyPress kReturn = Plain(WXK_RETURN, 13);
const KeyPress kEscape = Plain(WXK_ESCAPE, 27);

// keys and fired run in parallel: fired[i] is the expected bHidden for keys[i].
struct SequenceCase {
    const char* name;
    std::vector<KeyPress> keys;
    std::vector<bool> fired; // per key
};

// Trace of Backspace, r, Home: the previous code starts at 0 and becomes WXK_BACK, then 'R', then
// WXK_HOME, so r fires after Backspace and Home fires after 'R'. A held modifier stops r from
// completing a sequence but does not stop Home, and Shift+R still counts as the 'R' before Home.
const SequenceCase kSequences[] = {
    {"Backspace, r", {kBack, kr}, {false, true}},
    {"Delete, r", {kDel, kr}, {false, true}},
    {"Delete without a character, r", {kDelNoChar, kr}, {false, true}},
    {"Backspace, R with Caps Lock", {kBack, kCapsR}, {false, true}},
    {"Ctrl+Backspace, r", {Mod(WXK_BACK, 8), kr}, {false, true}},
    {"Shift+Delete (Shift held before), r",
     {kShiftDown, Mod(WXK_DELETE, 127), kr},
     {false, false, true}},
    {"Delete, Shift+R", {kDel, kShiftR}, {false, false}},
    {"Delete, Shift down, Shift+R", {kDel, kShiftDown, kShiftR}, {false, false, false}},
    {"Backspace, Ctrl+R", {kBack, kCtrlR}, {false, false}},
    {"r, Home", {kr, kHome}, {false, true}},
    {"Shift held, Shift+R, Home", {kShiftDown, kShiftR, kHome}, {false, false, true}},
    {"Ctrl held, Ctrl+R, Ctrl+Home", {kCtrlDown, kCtrlR, kCtrlHome}, {false, false, true}},
    {"r, Ctrl+Home with Control already down", {kr, kCtrlHome}, {false, true}},
    // GTK: pressing a modifier between the keys puts its own code in between.
    {"r, Shift down, Shift+Home", {kr, kShiftDown, Mod(WXK_HOME, 0)}, {false, false, false}},
    {"r, Control down, Ctrl+Home", {kr, Plain(WXK_CONTROL, 0), kCtrlHome}, {false, false, false}},
    {"Backspace, Shift tapped, r", {kBack, kShiftDown, kr}, {false, false, false}},
    {"r, Backspace", {kr, kBack}, {false, false}},
    {"Home, r", {kHome, kr}, {false, false}},
    {"Backspace, x, r", {kBack, kx, kr}, {false, false, false}},
    {"Backspace, Space, r", {kBack, kSpace, kr}, {false, false, false}},
    {"r, x, Home", {kr, kx, kHome}, {false, false, false}},
    {"r, Space, Home", {kr, kSpace, kHome}, {false, false, false}},
    {"Tab, Return, Escape, r", {kTab, kReturn, kEscape, kr}, {false, false, false, false}},
    {"r, r, Home", {kr, kr, kHome}, {false, false, true}},
    {"Backspace, r, Home: both sequences", {kBack, kr, kHome}, {false, true, true}},
    {"Delete, r, r", {kDel, kr, kr}, {false, true, false}},
    {"first key of the window: r", {kr}, {false}},
    {"first key of the window: Home", {kHome}, {false}},
};

TEST(HiddenKeys, SequencesFireOnTheirLastKeyOnly) {
    for (const SequenceCase& c : kSequences) {
        SCOPED_TRACE(c.name);
        // Must be an ASSERT, since the loop indexes fired by the position in keys and would read
        // past its end if it were shorter.
        ASSERT_EQ(c.keys.size(), c.fired.size());
        int prev = 0; // the window starts with no previous key
        for (size_t i = 0; i < c.keys.size(); ++i) {
            const KeyStep step = keyStep(prev, c.keys[i]);
            EXPECT_EQ(step.bHidden, c.fired[i]) << "key " << i;
            // Every key, fired or not, becomes the previous key.
            EXPECT_EQ(step.iNewPrevKeyCode, c.keys[i].iKeyCode) << "key " << i;
            // Carries on the returned code rather than the pressed one, so a wrong return value
            // also upsets the keys that follow, as it would in a real stream.
            prev = step.iNewPrevKeyCode;
        }
    }
}

// The function compares codes, not characters: 'R' before Home fires, while 'r' does not.
// Backspace before 'R' is false here although keyStep fires on it, so that sequence is not this
// function's concern.
TEST(HiddenKeys, ChkExtKeyIsHomeAfterR) {
    struct Case {
        int prev, code;
        bool fires;
    } const cases[] = {
        {'R', WXK_HOME, true}, {'R', 'R', false},      {WXK_HOME, 'R', false},
        {0, WXK_HOME, false},  {'r', WXK_HOME, false}, {WXK_BACK, 'R', false},
        {'R', WXK_END, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chkExtKey(c.prev, c.code), c.fires) << c.prev << " " << c.code;
    }
}

// Plain numbers such as 3, 7 and -1 stand beside the named states to show that other values fall
// through to None.
TEST(HiddenKeys, OnlyAgreementAndResultScreensOpenADialog) {
    struct Case {
        int32_t state;
        HiddenAction action;
    } const cases[] = {
        {STATE_VERFAIL, HiddenAction::None},
        {STATE_VERALARM, HiddenAction::None},
        {STATE_ANNOUNCE, HiddenAction::TicketDialog},
        {STATE_TEST, HiddenAction::None},
        {STATE_SHOWRESULT, HiddenAction::QrDialog},
        {STATE_BULLETIN, HiddenAction::None},
        {STATE_INITIAL, HiddenAction::None},
        {STATE_LICENSE, HiddenAction::None},
        {STATE_TESTINIT, HiddenAction::None},
        {STATE_UPDATESTATUS, HiddenAction::None},
        {0, HiddenAction::None},
        {3, HiddenAction::None},
        {7, HiddenAction::None},
        {-1, HiddenAction::None},
    };
    for (const Case& c : cases) {
        // The state is printed on failure because the rows have no names.
        EXPECT_EQ(hiddenActionFor(c.state), c.action) << c.state;
    }
}

} // namespace

// The two hidden key sequences of the main window, decided without the
// toolkit: Delete or Backspace, then a plain R; or R, then Home. Only the
// immediately previous key counts.
#pragma once

#include <cstdint>

namespace WEXA {

// The toolkit's key codes the sequences are made of.
inline constexpr int KEY_BACKSPACE = 8;
inline constexpr int KEY_TAB = 9;
inline constexpr int KEY_RETURN = 13;
inline constexpr int KEY_ESCAPE = 27;
inline constexpr int KEY_SPACE = 32;
inline constexpr int KEY_R = 82; // the capital letter's code, whatever the case typed
inline constexpr int KEY_DELETE = 127;
inline constexpr int KEY_HOME = 313;

// One key-down as the handler sees it.
struct KeyPress {
    int iKeyCode = 0;
    // The key's Unicode character; 0 for keys that carry none (Home, the
    // modifier keys themselves, function keys).
    uint32_t uChar = 0;
    // Any of Control/Command, Shift, Alt/Option, Meta or the raw Control key.
    bool bModifier = false;
};

struct KeyStep {
    bool bHidden = false;    // a sequence has just been completed
    int iNewPrevKeyCode = 0; // what the handler keeps as the previous key
};

// R (plain or with modifiers) followed by Home.
bool chkExtKey(int prevKeyCode, int keyCode);

// One key-down: whether it completes a sequence, and the new previous key
// (always the key's own code).
KeyStep keyStep(int prevKeyCode, const KeyPress& key);

// What a completed sequence opens in a screen state.
enum class HiddenAction { None, TicketDialog, QrDialog };
HiddenAction hiddenActionFor(int32_t state);

} // namespace WEXA

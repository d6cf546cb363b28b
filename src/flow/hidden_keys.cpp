/*
 * Recognises two-key sequences from the previous and current key, and maps the screen state to
 * what a completed one opens. The caller must pass each returned key code back in as the next
 * previous key.
 */
#include "flow/hidden_keys.h"

#include "flow/run_states.h"

namespace WEXA {

bool chkExtKey(int prevKeyCode, int keyCode) {
    return keyCode == KEY_HOME && prevKeyCode == KEY_R;
}

KeyStep keyStep(int prevKeyCode, const KeyPress& key) {
    KeyStep step;
    // Stored on every path, so an unrelated key in between breaks a sequence.
    step.iNewPrevKeyCode = key.iKeyCode;
    if (key.uChar == 0 || key.bModifier) {
        // Keys without a character and modified keys can only end the
        // R-then-Home sequence.
        step.bHidden = chkExtKey(prevKeyCode, key.iKeyCode);
        return step;
    }
    switch (key.iKeyCode) {
    // These keys complete nothing, but Backspace is still remembered and can start one.
    case KEY_BACKSPACE:
    case KEY_TAB:
    case KEY_RETURN:
    case KEY_ESCAPE:
    case KEY_SPACE:
        return step;
    default:
        break;
    }
    step.bHidden =
        key.iKeyCode == KEY_R && (prevKeyCode == KEY_DELETE || prevKeyCode == KEY_BACKSPACE);
    return step;
}

HiddenAction hiddenActionFor(int32_t state) {
    switch (state) {
    case STATE_ANNOUNCE:
        return HiddenAction::TicketDialog;
    case STATE_SHOWRESULT:
        return HiddenAction::QrDialog;
    default:
        return HiddenAction::None;
    }
}

} // namespace WEXA

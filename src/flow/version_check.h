// The version check: the program's version against the portal's, the
// agreement text, and the screen the run goes on with.
#pragma once

#include "flow/portal.h"
#include "flow/run_states.h"
#include "gCommon.h"

#include <wx/string.h>
#include <cstdint>

namespace WEXA {

// The screen the version check chose for the run to go on with. The values
// are those of the states the screens enter.
enum class VersionScreen : int32_t {
    None = 0,                  // nothing follows (the run waits for Cancel)
    VerFail = STATE_VERFAIL,   // the program is below the portal's minimum
    VerAlarm = STATE_VERALARM, // a newer program exists
    Announce = STATE_ANNOUNCE, // the agreement screen
    Test = STATE_TEST          // straight to the test (a repeated run)
};

// How the version request ended.
struct VersionOutcome {
    VersionScreen screen = VersionScreen::None;
    // The portal gave a usable reply: the network name is looked up next.
    bool bPortalReplied = false;

    bool operator==(const VersionOutcome&) const = default;
};

// A version text read locale-free as [blanks] digits [. digits]; anything
// else reads as 0 ("3.0.3" is 3.0).
double version_number(const wxString& text);

// The built-in agreement: the lines of gMyAgreement joined.
wxString built_in_agreement();

// The download page of the version screens: update_url, or the built-in page
// when the portal named none.
wxString update_page(const gCommon& com);

// Compares App_ver with ver_min and ver_server and copies the agreement for
// the agreement screen; in the automatic mode it sets bAgreed.
VersionScreen ver_check(gCommon& com);
// The choice by type (the run uses 3): see the table in the implementation.
VersionScreen show_agreement(gCommon& com, int type);

// GET /app/get_testid2.aspx?APP_Platform=mac&App_ver=...: the reply text
// (carriage returns as blanks) or "error_http_a1".
wxString http_a1(gCommon& com, const PortalAddress& at = {});
// Stores the outer and inner keys of a reply, then decides by ver_check.
VersionScreen getpara_a1(gCommon& com, const wxString& reply);
// The fall-back when the portal gave no reply: test type "D", the built-in
// agreement unless it was accepted before, then show_agreement(3).
VersionScreen a1_fallback(gCommon& com);

// The version-check thread's exchange up to its decision: trace, request,
// then the reply's decision or the fall-back. It enters no screen and looks
// no network name up: the run does both. Never throws: a failure on the way
// counts as no reply.
VersionOutcome version_exchange(gCommon& com, const PortalAddress& at = {});

} // namespace WEXA

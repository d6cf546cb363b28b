/*
 * Compares the program's version with the portal's and chooses the screen the run goes on with.
 * version_exchange requests the text through http_a1; getpara_a1 stores its fields and lets
 * ver_check decide, while a missing reply or an exception leads to a1_fallback. Both ways usually
 * end in show_agreement, which weighs bFirstRun, bAgreed and AutoTest. The functions only return
 * the choice and write to the settings record; entering the screen is left to the caller.
 */
#include "flow/version_check.h"

#include "flow/pretest_common.h"

#include "velmar_settings.h"
#include "wexa_codec.h"
#include "wexa_helpers.h"
#include "wexa_tables.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace WEXA {

using namespace pretest;

double version_number(const wxString& text) {
    // A text with any non-ASCII character is treated as empty and so reads as 0.
    const std::string s = text.IsAscii() ? text.ToStdString() : std::string();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
        ++i;
    }
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
    }
    if (i == start) {
        return 0;
    }
    std::size_t end = i;
    // The point counts only with a digit after it: "3." reads as 3, and "2.5b" as 2.5.
    if (i < s.size() && s[i] == '.' && i + 1 < s.size() && is_digit(s[i + 1])) {
        end = i + 1;
        while (end < s.size() && is_digit(s[end])) {
            ++end;
        }
    }
    double v = 0;
    // from_chars ignores the locale, so "." is the decimal point even where the system uses a
    // comma. The range ends at end, which keeps a second point or a suffix out of the number.
    const auto [p, ec] =
        std::from_chars(s.data() + start, s.data() + end, v, std::chars_format::fixed);
    if (ec != std::errc() || !std::isfinite(v)) {
        return 0;
    }
    (void)p;
    return v;
}

wxString built_in_agreement() {
    wxString text;
    for (int32_t i = 0; i < giAgreementLineLen; ++i) {
        text += gMyAgreement[i];
    }
    return text;
}

wxString update_page(const gCommon& com) {
    return com.update_url.empty() ? wxString(VELMAR_DOWNLOAD_PAGE) : com.update_url;
}

VersionScreen ver_check(gCommon& com) {
    const double app = version_number(com.App_ver);
    // The minimum is tested first, since a program below it is normally below ver_server too and
    // would otherwise only be warned. With App_ver 3.0, a ver_min of 3.1 gives VerFail; a ver_min
    // of 2.5 and a ver_server of 3.2 give VerAlarm. An empty ver_min reads as 0 and fails no
    // program.
    if (app < version_number(com.ver_min)) {
        return VersionScreen::VerFail;
    }
    if (app < version_number(com.ver_server)) {
        // The agreement is copied here as well, because this branch returns without reaching the
        // copy below.
        com.szAgreementShow = com.agreement;
        if (com.AutoTest) {
            com.bAgreed = true;
            return VersionScreen::Test;
        }
        return VersionScreen::VerAlarm;
    }
    com.vSavelog("[ver_check]before show_agreement");
    com.szAgreementShow = com.agreement;
    return show_agreement(com, 3);
}

// type 1: version failure; 2: version warning, or the test in the automatic
// mode; 3: the agreement screen until it is accepted and at the first run,
// never in the automatic mode; other types: nothing.
VersionScreen show_agreement(gCommon& com, int type) {
    switch (type) {
    case 1:
        return VersionScreen::VerFail;
    case 2:
        if (!com.AutoTest) {
            return VersionScreen::VerAlarm;
        }
        com.bAgreed = true;
        return VersionScreen::Test;
    case 3:
        // At the first run the agreement is shown even if bAgreed is already set; after that, only
        // while it is not.
        if (com.bFirstRun || !com.bAgreed) {
            if (!com.AutoTest) {
                com.vSavelog("[show_agreement]before vStateAnnounce");
                return VersionScreen::Announce;
            }
            // No screen is shown in the automatic mode, so the acceptance is recorded here, and a
            // later call that finds bFirstRun false goes straight to the test.
            com.bAgreed = true;
            return VersionScreen::Test;
        }
        return VersionScreen::Test;
    default:
        return VersionScreen::None;
    }
}

wxString http_a1(gCommon& com, const PortalAddress& at) {
    const wxString target =
        "/app/get_testid2.aspx?APP_Platform=mac&App_ver=" + portal_query_value(com.App_ver);
    return portal_get(com, "a1", at.host, target, true, at.service);
}

VersionScreen getpara_a1(gCommon& com, const wxString& reply) {
    // The reply has two layers: the outer pairs are plain and hold the agreement, and the value of
    // "code" must be decoded before it can be split into the inner pairs.
    const KeyValMap outer = processkeyval(reply);
    const wxString code = getvalfromkey(outer, "code");
    const wxString agreement = getvalfromkey(outer, "agreement");
    if (agreement.empty()) {
        com.vSavelog("[getpara_a1]no agreement in the reply, the built-in one is used");
        com.agreement = built_in_agreement();
    } else {
        com.agreement = agreement;
    }
    const wxString decoded = decodemessage(code);
    com.vSavelog("[getpara_a1]http_a1 decode response:" + decoded);
    const KeyValMap inner = processkeyval(decoded);
    com.ver_server = getvalfromkey(inner, "ver_server");
    com.ver_min = getvalfromkey(inner, "ver_min");
    com.update_url = getvalfromkey(inner, "update_url");
    com.Ad_URL1 = getvalfromkey(inner, "Ad_URL1");
    com.Ad_URL2 = getvalfromkey(inner, "Ad_URL2");
    com.Ad_End_URL = getvalfromkey(inner, "Ad_End_URL");
    com.Info_URL = getvalfromkey(inner, "Info_URL");
    com.Ipv6_Enable = getvalfromkey(inner, "Ipv6_Enable");
    com.announcement = getvalfromkey(inner, "announcement");
    com.Whois_Server1 = getvalfromkey(inner, "Whois_Server1");
    com.Whois_Server2 = getvalfromkey(inner, "Whois_Server2");
    com.Whois_Server3 = getvalfromkey(inner, "Whois_Server3");
    com.wan_ip = getvalfromkey(inner, "wan_ip");
    com.szAgreementShow = com.agreement;
    // The word EMPTY stands for no announcement; clearing it leaves one form, the empty text, for
    // later readers to test.
    if (com.announcement == "EMPTY") {
        com.announcement.clear();
    }
    com.vSavelog("[getpara_a1]before ver_check");
    // Must come last: ver_check reads ver_min, ver_server and agreement, all stored above.
    return ver_check(com);
}

VersionScreen a1_fallback(gCommon& com) {
    com.Ipv6_Enable = "D";
    // Once the agreement has been accepted, both texts stay as they are; the built-in one is
    // needed only where it may still have to be shown.
    if (!com.bAgreed) {
        com.agreement = built_in_agreement();
        com.szAgreementShow = com.agreement;
    }
    return show_agreement(com, 3);
}

VersionOutcome version_exchange(gCommon& com, const PortalAddress& at) {
    VersionOutcome result;
    try {
        com.vSavelog("[send_http_a1]");
        const wxString reply = http_a1(com, at);
        if (reply.empty() || reply.Contains(portal_marker("a1"))) {
            result.screen = a1_fallback(com);
        } else {
            result.screen = getpara_a1(com, reply);
            // Set only after the parse has returned, so a reply that made it throw does not count
            // as one and starts no look-up of the network name.
            result.bPortalReplied = true;
        }
    } catch (...) {
        trace_exception(com, "send_http_a1");
        // Drops whatever was chosen before the exception. Fields that getpara_a1 had already
        // written to com remain.
        result = VersionOutcome{};
        try {
            // The fall-back can throw too, for instance when memory runs out. The screen then
            // stays None, and nothing leaves the thread body.
            result.screen = a1_fallback(com);
        } catch (...) {
            trace_exception(com, "send_http_a1");
        }
    }
    return result;
}

} // namespace WEXA

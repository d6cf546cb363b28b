// The portal's replies before the test: the version check (outer and inner
// keys), the test parameters with the buffer sizing, and the trace
// configuration; each both as sent and scrambled as the portal sends it.
#include "flow/portal.h"
#include "flow/portal_pretest.h"
#include "fuzz_input.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const auto pieces = fuzz::Pieces(data, size, 2);
    const wxString text = fuzz::Text(pieces[0]);
    const wxString scrambled = WEXA::encodemessage(text);
    const wxString tail = pieces.size() > 1 ? fuzz::Text(pieces[1]) : wxString();

    for (const wxString& reply : {text, "code=" + scrambled + ";agreement=" + tail}) {
        auto com = std::make_unique<WEXA::gCommon>();
        com->App_ver = "3.0";
        (void)WEXA::getpara_a1(*com, reply);
        fuzz::vCheckWhoisQuery(WEXA::whois_query(*com));
    }
    for (const wxString& reply : {text, scrambled}) {
        auto com = std::make_unique<WEXA::gCommon>();
        (void)WEXA::getpara_a2(*com, reply);
        (void)WEXA::getpara_tracecfg(*com, reply);
    }
    // The FTP password, wherever it stands among the parameters, is never
    // traced; the input itself may not hold it, or a traced value could.
    static const char kSecret[] = "Qz7pwSECRETx9";
    if (text.Find(kSecret) == wxNOT_FOUND && tail.Find(kSecret) == wxNOT_FOUND) {
        for (const wxString& keyvals :
             {text + ";test_permission=T;pwd=" + kSecret,
              "pwd=" + wxString(kSecret) + ";test_permission=T;" + text}) {
            fuzz::vStartOnce();
            auto com = std::make_unique<WEXA::gCommon>();
            (void)WEXA::getpara_a2(*com, WEXA::encodemessage(keyvals));
            fuzz::vRequire(!fuzz::Trace().holds(kSecret), "the password never reaches the trace");
        }
    }
    WEXA::FtpTestPara para;
    WEXA::vSetBufferSizeAndSession(para, text);
    (void)WEXA::version_number(text);
    return 0;
}

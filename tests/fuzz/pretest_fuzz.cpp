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
    }
    for (const wxString& reply : {text, scrambled}) {
        auto com = std::make_unique<WEXA::gCommon>();
        (void)WEXA::getpara_a2(*com, reply);
        (void)WEXA::getpara_tracecfg(*com, reply);
    }
    WEXA::FtpTestPara para;
    WEXA::vSetBufferSizeAndSession(para, text);
    (void)WEXA::version_number(text);
    return 0;
}

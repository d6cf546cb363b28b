// The ticket code check and its Base64 decoder; the input also as Base64,
// so the field split and the digest check are reached.
#include "flow/ticket.h"
#include "fuzz_input.h"

#include <wx/base64.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string out;
    (void)WEXA::b64decode(bytes, out);
    (void)WEXA::bStrictBase64(bytes);
    (void)WEXA::trim_space(bytes);
    (void)WEXA::checkTicketCode(fuzz::Text(bytes));
    (void)WEXA::checkTicketCode(wxBase64Encode(data, size));
    (void)WEXA::szTicketDigest(fuzz::Text(bytes));
    return 0;
}

// The portal's scrambled replies.
#include "flow/portal.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)WEXA::decodemessage(fuzz::Text(bytes));
    // Well-formed payloads too, so the decoder's deeper steps are reached.
    (void)WEXA::decodemessage(WEXA::encodemessage_bytes(bytes));
    (void)WEXA::portal_reply_text(bytes, true);
    return 0;
}

// The check of addresses handed to the browser.
#include "flow/portal.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)WEXA::bBrowserAddressOk(fuzz::Text(bytes));
    (void)WEXA::bBrowserAddressOk(wxString::From8BitData(bytes.data(), bytes.size()));
    return 0;
}

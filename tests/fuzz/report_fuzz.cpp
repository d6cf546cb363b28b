// The portal's reply to the report, and its time and number fields.
#include "flow/report.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const wxString text = fuzz::Text(bytes);
    static WEXA::gCommon record;
    WEXA::init_report_info(record);
    WEXA::getpara_c(record, text);
    (void)WEXA::convert_itime(text);
    (void)WEXA::reply_number(text, -1);
    return 0;
}

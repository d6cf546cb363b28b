// Key-value pairs of portal replies: split, processkeyval, getvalfromkey.
#include "fuzz_input.h"
#include "wexa_helpers.h"

// The bytes before the first NUL are the text to parse; those after it serve both as the key
// looked up and as the separator, with "ret" and "&" used when no NUL is found.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const auto pieces = fuzz::Pieces(data, size, 2);
    const wxString text = fuzz::Text(pieces[0]);
    const auto map = WEXA::processkeyval(text);
    (void)WEXA::getvalfromkey(map, pieces.size() > 1 ? fuzz::Text(pieces[1]) : wxString("ret"));
    (void)WEXA::split(text, pieces.size() > 1 ? fuzz::Text(pieces[1]) : wxString("&"));
    return 0;
}

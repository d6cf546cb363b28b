// The letter-pair decoder and the two XOR codecs.
#include "fuzz_input.h"
#include "wexa_codec.h"

// Splits the input at its first NUL: the first piece goes raw to the decoder and as text to both
// codecs, the second is their key, "k" when there is none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const auto pieces = fuzz::Pieces(data, size, 2);
    (void)WEXA::textDecode(pieces[0]);
    const wxString key = pieces.size() > 1 ? fuzz::Text(pieces[1]) : wxString("k");
    const wxString text = fuzz::Text(pieces[0]);
    (void)WEXA::asXor(key, text);
    (void)WEXA::myXor(key, text);
    return 0;
}

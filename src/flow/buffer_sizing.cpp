/*
 * Picks transfer buffer sizes for both directions from a rate text, and forces a single session in
 * the slow bands. In the other bands the session count already in the record stays.
 */
#include "flow/buffer_sizing.h"

#include "flow/pretest_common.h"

#include "wexa_helpers.h"

namespace WEXA {

using namespace pretest;

void vSetBufferSizeAndSession(FtpTestPara& para, const wxString& rates) {
    const PieceList pieces = split(rates, ",");
    if (pieces.empty()) {
        para.lDLBufferSize = 0;
        para.lULBufferSize = 0;
        return;
    }
    // A missing or unparsable piece counts as rate 0, which has its own size below: "2048" alone
    // gives a download buffer of 16384 with one session and an upload buffer of 32768.
    auto rate = [&pieces](std::size_t i) {
        int64_t v = 0;
        if (i >= pieces.size() || !parse_signed_whole(ascii_of(pieces[i]), v)) {
            return int64_t{0};
        }
        return v;
    };
    const int64_t down = rate(0);
    const int64_t up = rate(1);
    // One negative rate leaves both directions as they were, even if the other is valid.
    if (down < 0 || up < 0) {
        return;
    }
    if (up == 0) {
        para.lULBufferSize = 32768;
    } else if (up <= 640) {
        para.lULBufferSize = 8192;
        para.ul_session = 1;
    } else if (up <= 20480) {
        para.lULBufferSize = 32768;
    } else {
        para.lULBufferSize = 131072;
    }
    if (down == 0) {
        para.lDLBufferSize = 131072;
    } else if (down <= 1024) {
        para.lDLBufferSize = 4096;
        para.dl_session = 1;
    } else if (down <= 8192) {
        para.lDLBufferSize = 16384;
        para.dl_session = 1;
    } else if (down <= 102400) {
        para.lDLBufferSize = 131072;
    } else {
        para.lDLBufferSize = 262144;
    }
}

} // namespace WEXA

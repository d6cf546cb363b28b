// The processor samples of one family's passes: per processor and in total,
// taken at the start of the passes and when their report is built. The
// window owns one set and lends it to its run's work, which takes and
// reports the samples.
#pragma once

#include <vector>

#include "gCommon.h"

namespace WEXA {

struct CpuSamples {
    std::vector<CpuLoadingInfo> vecCpuStart;
    std::vector<CpuLoadingInfo> vecCpuFinish;
    CpuLoadingInfo stCpuStart;
    CpuLoadingInfo stCpuFinish;
};

} // namespace WEXA

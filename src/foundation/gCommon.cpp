#include "gCommon.h"

#if __has_include("wexa_helpers.h")
#include "wexa_helpers.h"
#define VELMAR_HAVE_HELPERS 1
#endif

namespace WEXA {

// Created here, before main; the record outlives every worker thread because
// it is never deleted.
gCommon* gpCom = new gCommon();

void gCommon::CStartAppSetting() {
    gCommon* p = gpCom;
    p->bFirstRun = true;
#ifdef VELMAR_HAVE_HELPERS
    p->App_ver = GetAppVersion(1);
    p->szAppVersionFull = GetAppVersion(2);
#else
    p->App_ver = "3.0";
    p->szAppVersionFull = "3.0.3";
#endif
    p->szReleaseDate = "2021-04-15";
    p->bAgreed = false;
    p->Ad_URL1.clear();
    p->Ad_URL2.clear();
    p->szReportCode.clear();
}

} // namespace WEXA

#include "gCommon.h"

#include "wexa_helpers.h"

namespace WEXA {

// Created here, before main; the record outlives every worker thread because
// it is never deleted.
gCommon* gpCom = new gCommon();

void gCommon::CStartAppSetting() {
    gCommon* p = this;
    p->bFirstRun = true;
    p->App_ver = GetAppVersion(1);
    p->szAppVersionFull = GetAppVersion(2);
    p->szReleaseDate = "2021-04-15";
    p->bAgreed = false;
    p->Ad_URL1.clear();
    p->Ad_URL2.clear();
    p->szReportCode.clear();
}

} // namespace WEXA

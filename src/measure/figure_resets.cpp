/*
 * Puts figures in the caller's gCommon record back to starting values at three scopes, each
 * leaving alone fields that another clears, so none can stand in for another.
 */
#include "measure/figure_resets.h"

namespace WEXA {

void InitFtpTest(gCommon& com, const wxString& mode) {
    gCommon* g = &com;
    FtpMeasureInfo& m = g->gFtpMeasure;
    // Must happen before the sessions start: they set this flag, and WaitForConnection would take
    // a leftover true for a connection of this pass.
    g->bFtpConnected = false;
    g->ucFtpResult = 0;
    // A mode naming neither direction resets only the two fields above.
    if (mode.Contains("DL")) {
        g->ullDLTotalBytes = 0;
        m.ullDLNicKbitSum = 0;
        m.ullULNicKbitSumAtDL = 0;
        m.dDLAvgSpeed = 0;
        m.dDLInstant = 0;
        m.ullDLLastBytes = 0;
        m.ullDLKbitSum = 0;
        m.dDLSuccessTime = 0;
        m.dDLFailTime = 0;
        m.DL_FTP_speed_interval.clear();
        m.DL_NIC_speed_interval.clear();
        m.szULNicIntervalAtDL.clear();
    }
    if (mode.Contains("UL")) {
        g->ullULTotalBytes = 0;
        m.ullULNicKbitSum = 0;
        m.ullDLNicKbitSumAtUL = 0;
        m.dULAvgSpeed = 0;
        m.dULInstant = 0;
        m.ullULLastBytes = 0;
        m.ullULKbitSum = 0;
        m.dULSuccessTime = 0;
        m.dULFailTime = 0;
        m.UL_FTP_speed_interval.clear();
        m.UL_NIC_speed_interval.clear();
        m.szDLNicIntervalAtUL.clear();
    }
}

// Clears both directions at once, so a call between a family's download and upload passes would
// wipe the download's results.
void reset_report_figures(gCommon& com) {
    FtpMeasureInfo& m = com.gFtpMeasure;
    com.DL_FTP_speed = 0;
    com.UL_FTP_speed = 0;
    m.dDLAvgSpeed = 0;
    m.dULAvgSpeed = 0;
    m.DL_NIC_speed = 0;
    m.UL_NIC_speed = 0;
    m.UL_at_DL_Test = 0;
    m.DL_at_UL_Test = 0;
    m.dDLSuccessTime = 0;
    m.dULSuccessTime = 0;
    m.dDLFailTime = 0;
    m.dULFailTime = 0;
    m.DL_FTP_speed_interval.clear();
    m.UL_FTP_speed_interval.clear();
    m.DL_NIC_speed_interval.clear();
    m.UL_NIC_speed_interval.clear();
    m.szULNicIntervalAtDL.clear();
    m.szDLNicIntervalAtUL.clear();
}

void reset_run_figures(gCommon& com) {
    com.bDLValid = com.bULValid = true;
    com.bDLValid_v4 = com.bULValid_v4 = true;
    com.bDLValid_v6 = com.bULValid_v6 = true;
    com.DL_FTP_speed = com.UL_FTP_speed = 0;
    com.dDLSpeed_v4 = com.dULSpeed_v4 = 0;
    com.dDLSpeed_v6 = com.dULSpeed_v6 = 0;
    // JudgeNoConnection reads ucFtpResult_v4 in an IPv6 pass; a 2 left from an earlier run could
    // raise its error box wrongly.
    com.ucFtpResult_v4 = com.ucFtpResult_v6 = 0;
}

} // namespace WEXA

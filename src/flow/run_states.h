// Screen states of the window and the progress modes: the vocabulary the
// test run and the screens share. Needs nothing of the toolkit.
#pragma once

#include <cstdint>

// Which progress bar an update is for.
enum ProgressMode : int32_t {
    UL = 0,    // upload pass
    DL = 1,    // download pass
    CONFIG = 2 // configuration step
};

// Screen states of the window (iState / iPrevState).
enum TestState : int32_t {
    STATE_VERFAIL = 1,
    STATE_VERALARM = 2,
    STATE_ANNOUNCE = 4,
    STATE_TEST = 5,
    STATE_SHOWRESULT = 6,
    // No step enters it; the Cancel button treats it as the copyright screen.
    STATE_LICENSE_SPARE = 7,
    STATE_BULLETIN = 8,
    STATE_INITIAL = 9,
    STATE_LICENSE = 10,
    STATE_TESTINIT = 11,
    STATE_UPDATESTATUS = 12
};

// The portal exchanges before the test, one header each: the version check,
// the ISP lookup, the test parameters with the buffer sizing, the local
// parameter file and the trace configuration. Headless: each decision is a
// function of texts and record fields, and the exchanges take the portal's
// address so tests can reach a stand-in.
#pragma once

#include "flow/buffer_sizing.h"
#include "flow/isp_lookup.h"
#include "flow/parameter_file.h"
#include "flow/test_parameters.h"
#include "flow/trace_config.h"
#include "flow/version_check.h"

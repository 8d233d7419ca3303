// SIGINT, SIGTERM and SIGHUP cancel the running command: the work stops at
// its next step, removes what it made, and the program says "cancelled" and
// ends with 128 + the signal's number, as shells expect. A second signal
// ends the program at once.
#pragma once

#include "partexa/platform/cancel.h"

namespace partexa::cli {

void InstallCancelSignals();
// The token the commands hand to the work.
const CancelToken& CommandCancel();
// The signal that cancelled the command, or 0.
int CancelSignal();
// Says "cancelled" and gives the exit status for the signal received.
int CancelledExit();

}  // namespace partexa::cli

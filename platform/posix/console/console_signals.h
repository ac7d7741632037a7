// Signals as the console's control events, and the handlers that keep the
// user's terminal settings safe when a signal ends or stops the process.
#pragma once

#include <signal.h>

#include "platform/platform.h"
#include "platform/posix/base/ending_signals.h"

namespace posix {

// Installs, once, the handlers that put the user's terminal settings back
// and run the end cleanups (unfinished output files go) before a signal
// ends or stops the process, and re-apply the program's settings when it
// continues; every signal whose usual action is the end has one. A signal
// that the process inherited as ignored stays ignored. SIGXFSZ and SIGPIPE are ignored, so
// that the writes they stand for fail as writes.
void GuardTerminalSettings();

// SIGINT, SIGQUIT and SIGHUP go to `routine` as CTRL_C_EVENT,
// CTRL_BREAK_EVENT and CTRL_CLOSE_EVENT. TRUE from the routine means the
// signal was handled and the program carries on; FALSE means the signal's
// usual end (after the terminal settings are put back). A null routine with
// `add` makes Ctrl+C ignored.
bool SetControlRoutine(win::PHANDLER_ROUTINE routine, bool add);

// How many times the process has been continued after a stop; whatever it
// drew may have been overwritten meanwhile.
unsigned ContinueCount();

}  // namespace posix

// Signals as the console's control events, and the handlers that keep the
// user's terminal settings safe when a signal ends or stops the process.
#pragma once

#include <signal.h>

#include "platform/platform.h"

namespace posix {

// Installs, once, the handlers that put the user's terminal settings back
// and remove unfinished output files before a signal ends or stops the
// process, and re-apply the program's settings when it continues; every
// signal whose usual action is the end has one. A signal that the process
// inherited as ignored stays ignored. SIGXFSZ and SIGPIPE are ignored, so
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

// Holds back, for its lifetime, the signals whose handlers read the
// terminal settings, and those that would stop the process on its terminal.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Holds back one signal for its lifetime: SIGTTOU, so that the terminal can
// be written and set from the background, SIGTTIN, so that a read from
// there fails (EIO) instead of stopping the process.
class OneSignalHeld {
 public:
  explicit OneSignalHeld(int signal);
  ~OneSignalHeld();
  OneSignalHeld(const OneSignalHeld&) = delete;
  OneSignalHeld& operator=(const OneSignalHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace posix

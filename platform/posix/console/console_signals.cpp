// The terminal's settings (terminal_modes.cpp) and the signals around them.
// - The raw mode the console asks for and the no-echo mode key reading needs
//   are undone, the user's settings restored, on exit, on the fatal exit, on
//   every signal whose usual action ends the process (SIGTERM, SIGHUP,
//   SIGINT, SIGQUIT, SIGUSR1/2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
//   SIGPWR, SIGSTKFLT, the real-time ones), on crashes, and around Ctrl+Z.
//   Each of those handlers also runs the end cleanups (base/ending_signals.h:
//   an uncommitted replacement file's name goes), then ends the process by
//   the same signal.
// - SIGINT, SIGQUIT and SIGHUP reach the console control handler as Ctrl+C,
//   Ctrl+Break and close.
// - SIGXFSZ and SIGPIPE are ignored, so a write over the size limit or into a
//   closed pipe fails as a write.
// - Handlers are installed at start-up.
// - In a background process group (tcgetpgrp of the terminal is not ours: a
//   job put in the background, a run under timeout) the terminal is one the
//   program cannot use: nothing is drawn, no mode set, no key read (so the
//   question is No at once); a terminal mode never changed is never
//   "restored".
// - While state the handlers read is changed, those signals are held back
//   together with SIGTTOU and SIGTTIN, so nothing can stop the process while
//   SIGTERM is held.
#include "platform/posix/console/console_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/console/terminal_modes.h"

namespace posix {

namespace {

using win::DWORD;
using win::PHANDLER_ROUTINE;

constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};
// A write beyond the file size limit, or to a pipe nobody reads, fails as a
// write: the run goes on to its status and message.
constexpr int kIgnoredSignals[] = {SIGXFSZ, SIGPIPE};

std::atomic<PHANDLER_ROUTINE> control_routine{nullptr};
std::atomic<bool> ignore_ctrl_c{false};
std::atomic<bool> installed{false};
volatile sig_atomic_t stopped_by_us = 0;
std::atomic<unsigned> continued{0};
struct sigaction fault_previous[NSIG];

// Ends the process by `signal` as if nothing had caught it: the terminal
// settings are put back and the end cleanups run first.
void EndBy(int signal) {
  Modes().RestoreAll();
  RunEndCleanups();
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  sigaction(signal, &usual, nullptr);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signal);  // not reached: the signal ends the process
}

void OnEnding(int signal) {
  int saved_errno = errno;
  DWORD event = signal == SIGINT    ? win::CTRL_C_EVENT
                : signal == SIGQUIT ? win::CTRL_BREAK_EVENT
                : signal == SIGHUP  ? win::CTRL_CLOSE_EVENT
                                    : 0xFFFFFFFFu;
  if (event != 0xFFFFFFFFu) {
    PHANDLER_ROUTINE routine = control_routine.load();
    bool handled = routine != nullptr ? routine(event) != win::FALSE
                                      : signal == SIGINT && ignore_ctrl_c.load();
    if (handled) {
      errno = saved_errno;
      return;
    }
  }
  EndBy(signal);
}

// Ctrl+Z where it is a signal: the user gets their settings back while the
// program is stopped.
void OnStop(int signal) {
  int saved_errno = errno;
  Modes().RestoreForStop();
  stopped_by_us = 1;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // stops here until continued
  sigprocmask(SIG_BLOCK, &only, nullptr);
  action.sa_handler = OnStop;
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
  errno = saved_errno;
}

void OnContinue(int) {
  int saved_errno = errno;
  continued.fetch_add(1);
  if (Modes().ReapplyAll(stopped_by_us != 0)) stopped_by_us = 0;
  errno = saved_errno;
}

// A crash: settings back, then the fault goes where it would have gone.
void OnFault(int signal, siginfo_t* info, void*) {
  Modes().RestoreAll();
  RunEndCleanups();
  sigaction(signal, &fault_previous[signal], nullptr);
  // A fault of the code repeats itself when the handler returns; one sent
  // by someone is sent again.
  if (signal == SIGABRT || info == nullptr || info->si_code <= 0) raise(signal);
}

// A signal the process was started with ignored stays ignored. The handler
// goes in with the same call that tells what was there (the signals are
// held meanwhile, and putting SIG_IGN back drops one that came).
void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
    sigaction(signal, &previous, nullptr);
  }
}

}  // namespace

void GuardTerminalSettings() {
  if (installed.exchange(true)) return;
  SignalsHeld held;
  ForEachEnding([](int signal) { Install(signal, OnEnding); });
  for (int signal : kIgnoredSignals) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  Install(SIGTSTP, OnStop);
  Install(SIGCONT, OnContinue);
  for (int signal : kFaultSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &fault_previous[signal]);
  }
}

bool SetControlRoutine(PHANDLER_ROUTINE routine, bool add) {
  if (routine == nullptr) {
    ignore_ctrl_c.store(add);
  } else if (add) {
    control_routine.store(routine);
  } else {
    PHANDLER_ROUTINE expected = routine;
    if (!control_routine.compare_exchange_strong(expected, nullptr)) return false;
  }
  GuardTerminalSettings();
  return true;
}

unsigned ContinueCount() { return continued.load(); }

}  // namespace posix

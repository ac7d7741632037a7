// The signals that end the process, shared by every concern: their list,
// holding them back while state their handlers read is changed, and the
// cleanups that run before the process ends (console/console_signals.cpp
// installs the handlers that run them).
#pragma once

#include <signal.h>

namespace posix {

// The signals that a user or a system sends to end a process: the console's
// three events, and every other one whose usual action is the end.
inline constexpr int kEndingSignals[] = {
    SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
    SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// `each` for every ending signal, the real-time ones included.
template <typename Each>
void ForEachEnding(Each each) {
  for (int signal : kEndingSignals) each(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

// What must be undone however the process ends: by a signal, a crash, or
// ExitProcess. A cleanup makes only async-signal-safe calls, and is given
// the context it was added with: the object whose state it undoes. Each
// runs once per ending, in the order they were added; false when there is
// no room for another. An object takes its cleanup back before it goes.
using EndCleanup = void (*)(void* context) noexcept;
bool AddEndCleanup(EndCleanup cleanup, void* context) noexcept;
void RemoveEndCleanup(EndCleanup cleanup, void* context) noexcept;
void RunEndCleanups() noexcept;

// Holds back, for its lifetime, the signals whose handlers read the
// terminal settings or run the cleanups, and those that would stop the
// process on its terminal.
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

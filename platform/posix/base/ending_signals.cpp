#include "platform/posix/base/ending_signals.h"

#include <atomic>

namespace posix {

namespace {

// Read by signal handlers: a slot is filled before the count takes it in.
constexpr int kCleanups = 4;
std::atomic<EndCleanup> cleanups[kCleanups];
std::atomic<int> cleanup_count{0};

}  // namespace

bool AddEndCleanup(EndCleanup cleanup) noexcept {
  SignalsHeld held;
  const int at = cleanup_count.load();
  if (at == kCleanups) return false;
  cleanups[at].store(cleanup);
  cleanup_count.store(at + 1);
  return true;
}

void RunEndCleanups() noexcept {
  const int count = cleanup_count.load();
  for (int at = 0; at < count; ++at) cleanups[at].load()();
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  ForEachEnding([&held](int signal) { sigaddset(&held, signal); });
  sigaddset(&held, SIGTSTP);
  sigaddset(&held, SIGCONT);
  // Nothing that runs meanwhile may stop the process on its terminal: it
  // would stay stopped with the signals that end it held back.
  sigaddset(&held, SIGTTOU);
  sigaddset(&held, SIGTTIN);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

OneSignalHeld::OneSignalHeld(int signal) {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

OneSignalHeld::~OneSignalHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace posix

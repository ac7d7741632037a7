#include "platform/posix/base/ending_signals.h"

#include <atomic>

namespace posix {

namespace {

// Read by signal handlers, and by a crash's at any moment: a slot is filled,
// its context before its function, before the count takes it in; one taken
// back loses its function first, so that a handler passes it by.
struct Cleanup {
  std::atomic<EndCleanup> run{nullptr};
  std::atomic<void*> context{nullptr};
};
constexpr int kCleanups = 4;
Cleanup cleanups[kCleanups];
std::atomic<int> cleanup_count{0};

}  // namespace

bool AddEndCleanup(EndCleanup cleanup, void* context) noexcept {
  SignalsHeld held;
  const int at = cleanup_count.load();
  if (at == kCleanups) return false;
  cleanups[at].context.store(context);
  cleanups[at].run.store(cleanup);
  cleanup_count.store(at + 1);
  return true;
}

void RemoveEndCleanup(EndCleanup cleanup, void* context) noexcept {
  SignalsHeld held;
  int count = cleanup_count.load();
  for (int at = 0; at < count; ++at) {
    if (cleanups[at].run.load() == cleanup && cleanups[at].context.load() == context) {
      cleanups[at].run.store(nullptr);
      break;
    }
  }
  // The room at the end comes back, so that objects made and gone one after
  // another never run out of it.
  while (count > 0 && cleanups[count - 1].run.load() == nullptr) --count;
  cleanup_count.store(count);
}

void RunEndCleanups() noexcept {
  const int count = cleanup_count.load();
  for (int at = 0; at < count; ++at) {
    const EndCleanup run = cleanups[at].run.load();
    if (run != nullptr) run(cleanups[at].context.load());
  }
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

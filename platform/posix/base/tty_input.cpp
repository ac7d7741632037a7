#include "platform/posix/base/tty_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/posix/base/ending_signals.h"

namespace posix {

bool InBackground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground > 0 && foreground != getpgrp();
}

bool TtyInput::Fill(int timeout_ms) {
  // Keys typed on a terminal that another process group has are not ours.
  if (fd < 0 || InBackground(fd)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool got_some = false;
  for (;;) {
    int wait_ms = 0;
    if (!got_some) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd ready{fd, POLLIN, 0};
    int events = poll(&ready, 1, wait_ms);
    if (events < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (events == 0) return true;
    if (!(ready.revents & POLLIN)) return false;  // hung up or closed
    char bytes[256];
    ssize_t got;
    {
      // A read from the background would stop the process; held back, it
      // fails instead, and the terminal counts as one that cannot be read.
      OneSignalHeld held(SIGTTIN);
      got = read(fd, bytes, sizeof bytes);
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    pending.append(bytes, static_cast<size_t>(got));
    got_some = true;
  }
}

}  // namespace posix

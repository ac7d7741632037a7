#include "platform/posix/console/terminal_modes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/base/tty_input.h"
#include "platform/posix/console/console_signals.h"

namespace posix {

namespace {

constinit TerminalModes modes;

void RestoreAtExit() { Modes().RestoreAll(); }

// The terminal's end of a control sequence cut short, then plain text,
// autowrap on: what a terminal looks like when nobody draws on it.
constexpr char kDrawingUndone[] = "\x18\x1b[0m\x1b[?7h";

// The terminal behind `fd`. A descriptor opened as /dev/tty names the
// controlling terminal's device only through TIOCGDEV.
bool DeviceOf(int fd, dev_t* device) {
  unsigned int real = 0;
  if (ioctl(fd, TIOCGDEV, &real) == 0) {
    *device = makedev(major(real), minor(real));
    return true;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  *device = status.st_rdev;
  return true;
}

}  // namespace

TerminalModes& Modes() { return modes; }

TerminalModes::Saved* TerminalModes::Find(int fd) {
  dev_t device;
  if (fd < 0 || !DeviceOf(fd, &device)) return nullptr;
  for (int i = 0; i < count_; ++i) {
    if (saved_[i].device == device) return &saved_[i];
  }
  return nullptr;
}

TerminalModes::Saved* TerminalModes::Track(int fd) {
  if (fd < 0 || !isatty(fd)) return nullptr;
  if (Saved* known = Find(fd)) return known;
  dev_t device;
  termios user;
  if (count_ == kTerminals || !DeviceOf(fd, &device) || tcgetattr(fd, &user) != 0) {
    return nullptr;
  }
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return nullptr;
  if (count_ == 0) std::atexit(RestoreAtExit);
  GuardTerminalSettings();
  Saved& saved = saved_[count_];
  saved.fd = own;
  saved.device = device;
  saved.user = user;
  ++count_;
  return &saved;
}

bool TerminalModes::Apply(Saved& saved) {
  if (InBackground(saved.fd)) return false;
  termios wanted = saved.user;
  if (saved.raw) {
    wanted.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    wanted.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | IXOFF | BRKINT | ISTRIP);
  }
  if (saved.key_reading > 0) wanted.c_lflag &= ~(ICANON | ECHO | ECHONL);
  if (saved.raw || saved.key_reading > 0) {
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
  }
  // (Callers hold SIGTTOU back: should the process have gone to the
  // background since the look, the call goes through rather than stop it.)
  saved.changed = true;
  return tcsetattr(saved.fd, TCSANOW, &wanted) == 0;
}

bool TerminalModes::SetRaw(int fd) {
  SignalsHeld held;
  Saved* saved = Track(fd);
  if (saved == nullptr) return false;
  saved->raw = true;
  return Apply(*saved);
}

void TerminalModes::BeginKeyReading(int fd) {
  SignalsHeld held;
  Saved* saved = Track(fd);
  if (saved == nullptr) return;
  if (saved->key_reading++ == 0) Apply(*saved);
}

void TerminalModes::EndKeyReading(int fd) {
  SignalsHeld held;
  Saved* saved = Find(fd);
  if (saved == nullptr || saved->key_reading == 0) return;
  if (--saved->key_reading == 0) Apply(*saved);
}

void TerminalModes::RestoreAll() {
  // A continue signal from now on must not bring the program's settings
  // back behind the ending process.
  ended_.store(true);
  RestoreForStop();
}

void TerminalModes::RestoreForStop() {
  // Writes from a process in the background would stop it; putting the
  // user's settings back must go through even then.
  OneSignalHeld held(SIGTTOU);
  int drawing = drawing_fd_.load();
  if (drawing >= 0) {
    ssize_t ignored = write(drawing, kDrawingUndone, sizeof kDrawingUndone - 1);
    (void)ignored;
  }
  // Latest first: should one terminal have been taken for two, the
  // settings saved first, the user's, are the ones that stay.
  // A terminal the program never changed is left as it is: it may be
  // another program's, in the foreground meanwhile.
  for (int i = count_ - 1; i >= 0; --i) {
    if (saved_[i].changed) tcsetattr(saved_[i].fd, TCSANOW, &saved_[i].user);
  }
}

bool TerminalModes::ReapplyAll(bool resave) {
  if (ended_.load()) return true;
  for (int i = 0; i < count_; ++i) {
    if (tcgetpgrp(saved_[i].fd) != getpgrp()) return false;
  }
  for (int i = 0; i < count_; ++i) {
    if (resave) tcgetattr(saved_[i].fd, &saved_[i].user);
    Apply(saved_[i]);
  }
  return true;
}

}  // namespace posix

// The terminal's settings: the raw mode the console asks for, the mode key
// reading needs, and putting the user's settings back on every way out.
//
// Settings belong to a terminal, not to a descriptor: standard input and
// /dev/tty are usually the same terminal, so each terminal is kept once,
// through a descriptor of our own that stays open until the process ends.
// The signal handlers read this state; the functions that change it hold
// those signals back meanwhile.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>

namespace posix {

class TerminalModes {
 public:
  // Saves the settings of `fd` (once) and sets it to no line editing, no
  // echo, no signal keys, no CR-to-NL translation, no flow control.
  // False when `fd` is no terminal.
  bool SetRaw(int fd);
  // While keys are read from `fd`: no line editing and no echo, whatever
  // the mode; signal keys stay as they were. Saves the settings first.
  // Calls nest; the last EndKeyReading puts back what was there before.
  void BeginKeyReading(int fd);
  void EndKeyReading(int fd);
  // Puts back every setting changed, for good: the process is ending.
  // Safe to call from a signal handler.
  void RestoreAll();
  // The same while the process is stopped; ReapplyAll undoes it.
  void RestoreForStop();
  // After the process was continued: when it is in the foreground again,
  // takes the user's settings anew (when `resave`: they are the ones the
  // user has now) and puts the program's settings back. False when it is
  // in the background. Safe to call from a signal handler.
  bool ReapplyAll(bool resave);
  // The terminal on `fd` is being drawn on (-1: no longer). A process
  // that ends in the middle of drawing leaves no drawing mode behind.
  void NoteDrawing(int fd) { drawing_fd_.store(fd); }

 private:
  struct Saved {
    int fd = -1;  // our own descriptor of the terminal
    dev_t device = 0;
    termios user{};
    bool raw = false;
    int key_reading = 0;
    bool changed = false;  // the program's settings were applied
  };
  static constexpr int kTerminals = 4;

  Saved* Track(int fd);
  Saved* Find(int fd);
  // False when the terminal was left alone: the process is in the
  // background there.
  static bool Apply(Saved& saved);

  Saved saved_[kTerminals]{};
  int count_ = 0;
  std::atomic<int> drawing_fd_{-1};
  std::atomic<bool> ended_{false};  // RestoreAll was called
};

TerminalModes& Modes();

}  // namespace posix

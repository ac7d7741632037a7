// The terminal's settings: the raw mode the console asks for, the mode key
// reading needs, and putting the user's settings back on every way out.
#pragma once

namespace posix {

class TerminalModes {
 public:
  // Saves the settings of `fd` (once) and sets it to no line editing, no
  // echo, no signal keys, no CR-to-NL translation, no flow control.
  // False when `fd` is no terminal.
  bool SetRaw(int fd);
  // While keys are read from `fd`: no line editing and no echo, whatever
  // the mode; signal keys stay as they were. Saves the settings first.
  void BeginKeyReading(int fd);
  void EndKeyReading(int fd);
  // Puts back every setting changed; safe to call from a signal handler.
  void RestoreAll();
};

TerminalModes& Modes();

}  // namespace posix

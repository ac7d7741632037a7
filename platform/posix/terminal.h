// Terminal output: the terminal's screen as the console's screen buffer,
// the cursor kept track of, the modes and the control signals.
#pragma once

#include "platform/posix/tty_input.h"

namespace posix {

class Terminal {
 public:
  explicit Terminal(TtyInput& tty) : tty_(tty) {}

 private:
  TtyInput& tty_;
};

}  // namespace posix

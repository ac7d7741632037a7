// Key input: terminal bytes decoded into console key records.
#pragma once

#include "platform/posix/tty_input.h"

namespace posix {

class Keyboard {
 public:
  explicit Keyboard(TtyInput& tty) : tty_(tty) {}

 private:
  TtyInput& tty_;
};

}  // namespace posix

// Files: Windows file calls on file descriptors.
#pragma once

#include "platform/posix/tty_input.h"

namespace posix {

class Files {
 public:
  explicit Files(TtyInput& tty) : tty_(tty) {}

 private:
  TtyInput& tty_;
};

}  // namespace posix

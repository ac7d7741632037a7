// Bytes from the controlling terminal ("CONIN$"), shared by the cursor
// position query of the terminal output and by the key decoder: bytes that
// arrive while the output waits for its answer are kept for key reading.
#pragma once

#include <string>

namespace posix {

struct TtyInput {
  int fd = -1;          // /dev/tty, opened for reading; -1 when there is none
  std::string pending;  // read from the terminal, not yet taken

  // Appends what the terminal has within `timeout_ms` (0: only what is
  // there now). False when the terminal cannot be read any more.
  bool Fill(int timeout_ms);
};

// The terminal on `fd` is the process's controlling terminal and another
// process group has it: what the process would do on it would stop the
// process (or change the foreground program's terminal), so it does
// nothing there, as on a terminal it cannot use.
bool InBackground(int fd);

}  // namespace posix

/*
 * Defines Fill to read nothing and report false for any argument.
 */
#include "platform/posix/tty_input.h"

namespace posix {

bool TtyInput::Fill(int) { return false; }

}  // namespace posix

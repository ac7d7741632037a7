/*
 * Supplies a fixed program name as command line, ignoring the arguments.
 */
#include "platform/posix/rebuild_command_line.h"

namespace posix {

std::u16string RebuildCommandLine(int, char**) { return u"wexlor"; }

}  // namespace posix

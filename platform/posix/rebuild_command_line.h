#pragma once

#include <string>

namespace posix {

// The process command line as the program's own splitting expects it,
// rebuilt from the argument vector the shell has already split.
std::u16string RebuildCommandLine(int argc, char** argv);

}  // namespace posix

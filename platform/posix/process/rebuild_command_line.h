#pragma once

#include <string>

namespace posix {

// The process command line as the program's own splitting expects it,
// rebuilt from the argument vector the shell has already split.
std::u16string RebuildCommandLine(int argc, char** argv);

// The same, with the arguments decoded from the named character set (an
// iconv name) rather than the locale's.
std::u16string RebuildCommandLine(int argc, const char* const* argv, const char* codeset);

}  // namespace posix

// The help screen's usage line names the program's file (wexlor, Wexlor.exe
// in the Windows program), the example line the command as typed (wexlor,
// Wexlor); both are picked at compile time.
#include "converter/banner.h"

#include <string>
#include <string_view>

#include "support/console.h"

namespace {

constexpr std::string_view kVersion = "1.0.0.1";

// The usage line names the program's file as it lies on the disk, the
// example the command as it is typed there.
#if defined(_WIN32)
#define WEXLOR_PROGRAM_FILE "Wexlor.exe"
#define WEXLOR_PROGRAM_COMMAND "Wexlor"
#else
#define WEXLOR_PROGRAM_FILE "wexlor"
#define WEXLOR_PROGRAM_COMMAND "wexlor"
#endif

constexpr std::string_view kCopyright =
    "Copyright (C) 2026 The Wexlor authors - https://wexlor.example.org/";

// Printed directly behind the banner, with no blank line anywhere: each
// heading follows the last line of the section before it.
constexpr std::string_view kHelp[] = {
    "USAGE:",
    "   " WEXLOR_PROGRAM_FILE " InFile OutFile [/y] [/? | /h]",
    "WHERE:",
    "   InFile      Source ASCII text file to convert.",
    "   OutFile     Destination file that will contains UNICODE.",
    "   /q          Activate the quiet mode, that is perform a conversion without",
    "               display anything.",
    "   /y          Do not ask for confirmation before overwriting an existing",
    "               destination file.",
    "   /? | /h     Display this brief help.",
    "RETURN VALUE:",
    "   If the program succeeds, the return value is zero otherwise the return",
    "   value is nonzero.",
    "NOTE:",
    "   When you use the / q option without the / y if the destination file already",
    "   exists, the conversion will not be made.",
    "EXAMPLE:",
    "   " WEXLOR_PROGRAM_COMMAND " /y ascii.txt unicode.txt",
};

}  // namespace

void ShowBanner(System& system, int mode) {
  // The banner names the version by its first three characters only.
  std::string title = "Wexlor Version ";
  title += kVersion.substr(0, 3);
  title += " - Convert text file from ASCII to UNICODE.";
  ConsolePrintLine(system, title);
  ConsolePrintLine(system, kCopyright);
  if (mode != 1) return;
  for (std::string_view line : kHelp) ConsolePrintLine(system, line);
}

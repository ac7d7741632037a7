// The help screen's usage line names the program's file (wexlor, Wexlor.exe
// in the Windows program), the example line the command as typed (wexlor,
// Wexlor): the names the entry point gave (System::program).
#include "converter/banner.h"

#include <string>
#include <string_view>

#include "support/console.h"

namespace {

constexpr std::string_view kVersion = "1.0.0.1";

constexpr std::string_view kCopyright =
    "Copyright (C) 2026 The Wexlor authors - https://wexlor.example.org/";

// Printed directly behind the banner, with no blank line anywhere: each
// heading follows the last line of the section before it.
// Between the usage line and the example, which name the program.
constexpr std::string_view kHelp[] = {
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
  const std::string file(system.program.file);
  const std::string command(system.program.command);
  ConsolePrintLine(system, "USAGE:");
  ConsolePrintLine(system, "   " + file + " InFile OutFile [/y] [/? | /h]");
  for (std::string_view line : kHelp) ConsolePrintLine(system, line);
  ConsolePrintLine(system, "   " + command + " /y ascii.txt unicode.txt");
}

// What the program's help screen says, as a user reads it on the terminal.
// Written out here, not taken from the program, so a slip in either shows.
#pragma once

#include <string>
#include <vector>

namespace e2e {

inline const std::string kBanner = "Wexlor Version 1.0 - Convert text file from ASCII to UNICODE.";
inline const std::string kCopyright =
    "Copyright (C) 2026 The Wexlor authors - https://wexlor.example.org/";

// The help block below the two banner lines. The usage line names the
// program's file, the example line the command as typed: `program_file` and
// `command` are wexlor on Linux, Wexlor.exe and Wexlor on Windows.
inline std::vector<std::string> HelpBlock(const std::string& program_file,
                                          const std::string& command) {
  return {
      "USAGE:",
      "   " + program_file + " InFile OutFile [/y] [/? | /h]",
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
      "   " + command + " /y ascii.txt unicode.txt",
  };
}

inline const std::vector<std::string> kHelp = HelpBlock("wexlor", "wexlor");
inline const std::vector<std::string> kWindowsHelp = HelpBlock("Wexlor.exe", "Wexlor");

}  // namespace e2e

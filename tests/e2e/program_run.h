// The built program as the end-to-end tests start it, in a pseudo-terminal
// and a folder of its own, and what every run must leave as it was.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pty_harness.h"

namespace e2e {

// The program with `arguments`, run in a new folder, in Windows-1252.
struct Program {
  TempDir dir;
  RunOptions options;

  explicit Program(std::vector<std::string> arguments) {
    options.argv = Argv(WEXLOR_BINARY, std::move(arguments));
    options.cwd = dir.path();
    options.Set("WEXLOR_CODEPAGE", "1252");
  }
};

// What an ASCII text becomes: the mark, then each byte as one code unit.
inline std::string Widened(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// The two lines that name a file the program could not use.
inline std::string CouldNotWrite(const std::string& shown) {
  return "Sorry, the output file <" + shown + "> could not be written completely!";
}
inline std::string DoesNotExist(const std::string& shown) {
  return "Sorry, the input file <" + shown + "> does not exist!";
}

// The rows the program wrote, blank rows at the end cut.
inline std::vector<std::string> Lines(const PtyRun& run) {
  std::vector<std::string> rows = run.Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The settings a user notices when a program leaves them changed.
inline void ExpectSettingsOf(const termios& now, const termios& user) {
  EXPECT_EQ(now.c_lflag, user.c_lflag);
  EXPECT_EQ(now.c_iflag, user.c_iflag);
  EXPECT_EQ(now.c_oflag, user.c_oflag);
  EXPECT_EQ(now.c_cc[VMIN], user.c_cc[VMIN]);
  EXPECT_EQ(now.c_cc[VTIME], user.c_cc[VTIME]);
}

}  // namespace e2e

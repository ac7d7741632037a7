// What every operation of the program is handed: the platform it runs on
// and the few pieces of state that live for the whole process.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

struct ConsoleState {
  win::HANDLE ConsoleOutputHandle = win::INVALID_HANDLE_VALUE;
  win::HANDLE ConsoleInputHandle = win::INVALID_HANDLE_VALUE;
  // The last write filled the last cell of the buffer and its scroll is
  // still owed.
  bool ScrollPending = false;
  int TextForeground = 7;  // light grey
  int TextBackground = 0;  // black
  // Neither standard output nor standard error is a console: no screen
  // shows the text, so its lines go to standard error as plain text (a
  // log), gathered here until each line ends.
  bool PlainLines = false;
  std::u16string PlainLine;

  win::WORD CellAttribute() const {
    return static_cast<win::WORD>(TextBackground * 16 + TextForeground);
  }
};

// What the help screen calls the program: its file as it lies on the disk
// and the command as it is typed there. The entry point of each program
// says which; these are the Linux program's.
struct ProgramName {
  std::string_view file = "wexlor";
  std::string_view command = "wexlor";
  // What a user sets to choose another code page for the input; empty
  // where only the system's own setting does.
  std::string_view code_page_setting = "WEXLOR_CODEPAGE";
};

struct System {
  explicit System(win::Platform& platform) : api(platform) {}

  win::Platform& api;
  ProgramName program;
  ConsoleState console;
  // The text behind the program name in the process command line; set once
  // at start-up and never moved.
  std::u16string_view command_tail;
};

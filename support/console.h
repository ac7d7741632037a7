// The console: set-up at start, and the two ways text reaches the screen.
// Output is placed cell by cell into the screen buffer at the cursor; this
// code, not the console, wraps lines and scrolls.
#pragma once

#include <string_view>

#include "support/system.h"

void ConsoleSetUp(System& system);
void ConsoleWrite(System& system, std::u16string_view text);
void ConsoleNewLine(System& system);
void ConsoleScrollUp(System& system);
// 1-based; a value outside the buffer keeps the cursor's own.
void ConsoleSetCursor(System& system, int column, int row);
// Keeps Ctrl+C, Ctrl+Break and the close event from ending the process.
win::BOOL ConsoleControlHandler(win::DWORD event);

// One printed line: narrow text converted, written, and ended.
void ConsolePrintLine(System& system, std::string_view line);

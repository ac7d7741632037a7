// The console: set-up at start, and the two ways text reaches the screen.
// Output is placed cell by cell into the screen buffer at the cursor; this
// code, not the console, wraps lines and scrolls.
#pragma once

#include <string_view>

#include "support/system.h"

void ConsoleSetUp(System& system);
// Where neither standard output nor standard error is a console, the text
// of each line goes to standard error as one plain line when it ends
// (ConsoleState::PlainLines): no cell, colour, cursor or scroll.
void ConsoleWrite(System& system, std::u16string_view text);
void ConsoleNewLine(System& system);
void ConsoleScrollUp(System& system);
// 1-based; a value outside the buffer keeps the cursor's own.
void ConsoleSetCursor(System& system, int column, int row);
// For a note that stands at the cursor only until the next line comes.
// The cursor's place and the buffer's width, 0-based; false without a
// screen buffer, and while a full last row still owes its scroll (the
// cursor then stands over that row's text).
bool ConsoleCursorPlace(System& system, int* column, int* row, int* width);
// Puts text into the cells of `row` from `column` on, 0-based, no further
// than the cell before the row's last: nothing wraps or scrolls, and the
// cursor stays where it is. Gives the number of cells written.
int ConsolePutCells(System& system, int column, int row, std::u16string_view text);
// Whether text written now reaches a screen buffer that someone can see:
// false when the program's output goes only to files or pipes, also where
// its lines go there as plain text.
bool ConsoleShowsText(System& system);
// Keeps Ctrl+C, Ctrl+Break and the close event from ending the process.
win::BOOL ConsoleControlHandler(win::DWORD event);

// One printed line: narrow text converted, written, and ended.
void ConsolePrintLine(System& system, std::string_view line);

#include "support/console.h"

void ConsoleSetUp(System&) {}
void ConsoleWrite(System&, std::u16string_view) {}
void ConsoleNewLine(System&) {}
void ConsoleScrollUp(System&) {}
void ConsoleSetCursor(System&, int, int) {}
win::BOOL ConsoleControlHandler(win::DWORD) { return win::FALSE; }
void ConsolePrintLine(System&, std::string_view) {}

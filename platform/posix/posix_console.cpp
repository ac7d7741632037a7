/*
 * Answers the console calls with failure: no standard handle is given out, and the others return
 * FALSE. None of them reads its arguments, fills an output structure or sets the last error, so a
 * caller must test the result before using a structure it passed in.
 */
#include "platform/posix/posix_platform.h"
#include "platform/posix/terminal.h"

namespace posix {

using namespace win;

// The requested handle number plays no part; Keyboard::Check turns the value returned here away
// with ERROR_INVALID_HANDLE.
HANDLE PosixPlatform::GetStdHandle(DWORD) { return INVALID_HANDLE_VALUE; }
BOOL PosixPlatform::GetConsoleMode(HANDLE, DWORD*) { return FALSE; }
BOOL PosixPlatform::SetConsoleMode(HANDLE, DWORD) { return FALSE; }
BOOL PosixPlatform::SetConsoleCtrlHandler(PHANDLER_ROUTINE, BOOL) { return FALSE; }
BOOL PosixPlatform::GetConsoleCursorInfo(HANDLE, CONSOLE_CURSOR_INFO*) { return FALSE; }
BOOL PosixPlatform::SetConsoleCursorInfo(HANDLE, const CONSOLE_CURSOR_INFO*) { return FALSE; }
BOOL PosixPlatform::GetConsoleScreenBufferInfo(HANDLE, CONSOLE_SCREEN_BUFFER_INFO*) {
  return FALSE;
}
BOOL PosixPlatform::WriteConsoleOutputW(HANDLE, const CHAR_INFO*, COORD, COORD, SMALL_RECT*) {
  return FALSE;
}
BOOL PosixPlatform::ScrollConsoleScreenBufferW(HANDLE, const SMALL_RECT*, const SMALL_RECT*,
                                               COORD, const CHAR_INFO*) {
  return FALSE;
}
BOOL PosixPlatform::SetConsoleCursorPosition(HANDLE, COORD) { return FALSE; }
BOOL PosixPlatform::MessageBeep(UINT) { return FALSE; }

}  // namespace posix

/*
 * Console input that delivers nothing: peeking and reading return FALSE with the count left
 * unwritten, and sleeping returns at once.
 */
#include "platform/posix/keyboard.h"
#include "platform/posix/posix_platform.h"

namespace posix {

using namespace win;

BOOL PosixPlatform::PeekConsoleInputW(HANDLE, INPUT_RECORD*, DWORD, DWORD*) { return FALSE; }
BOOL PosixPlatform::ReadConsoleInputW(HANDLE, INPUT_RECORD*, DWORD, DWORD*) { return FALSE; }
void PosixPlatform::Sleep(DWORD) {}

}  // namespace posix

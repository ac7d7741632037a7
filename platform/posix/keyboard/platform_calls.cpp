/*
 * Forwards the console input calls to one Keyboard and turns its bool into TRUE or FALSE; the
 * Keyboard sets the last error on failure. Peeking returns at once and leaves the records queued,
 * while reading blocks until one arrives and removes those it hands out.
 */
#include <chrono>
#include <thread>

#include "platform/posix/keyboard/keyboard.h"
#include "platform/posix/posix_platform.h"

namespace posix {

using namespace win;

BOOL PosixPlatform::PeekConsoleInputW(HANDLE input, INPUT_RECORD* records, DWORD length,
                                      DWORD* count) {
  return keyboard_->Peek(input, records, length, count) ? TRUE : FALSE;
}

BOOL PosixPlatform::ReadConsoleInputW(HANDLE input, INPUT_RECORD* records, DWORD length,
                                      DWORD* count) {
  return keyboard_->Read(input, records, length, count) ? TRUE : FALSE;
}

// Sleeps the whole time, also when a signal comes in between.
void PosixPlatform::Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace posix

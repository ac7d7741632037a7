// The console on a terminal: standard handles are descriptors 0, 1 and 2,
// a console is a descriptor that is a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "platform/posix/console/console_signals.h"
#include "platform/posix/console/terminal.h"
#include "platform/posix/console/terminal_modes.h"
#include "platform/posix/posix_platform.h"

namespace posix {

using namespace win;

namespace {

// The range is checked before the cast, since narrowing a larger handle could yield some other
// valid descriptor. The -1 is turned down by the terminal_ methods that receive it.
int Descriptor(HANDLE handle) {
  return handle >= 0 && handle <= INT_MAX ? static_cast<int>(handle) : -1;
}

bool IsTerminal(HANDLE handle) {
  int fd = Descriptor(handle);
  return fd >= 0 && isatty(fd);
}

}  // namespace

HANDLE PosixPlatform::GetStdHandle(DWORD std_handle) {
  int fd = std_handle == STD_INPUT_HANDLE    ? 0
           : std_handle == STD_OUTPUT_HANDLE ? 1
           : std_handle == STD_ERROR_HANDLE  ? 2
                                             : -1;
  // The test for -1 must come first because fd indexes standard_open_. F_GETFD only asks whether
  // the descriptor is open now, so a redirected file or pipe gets a handle too.
  if (fd < 0 || !standard_open_[fd] || fcntl(fd, F_GETFD) == -1) return INVALID_HANDLE_VALUE;
  return fd;
}

BOOL PosixPlatform::GetConsoleMode(HANDLE console, DWORD* mode) {
  if (!IsTerminal(console)) return FALSE;
  constexpr DWORD kOutputMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  // Input reports 0 even before raw mode is set. SetConsoleMode accepts that value, so writing
  // back what was read succeeds, and turns raw mode on.
  if (mode != nullptr) *mode = console == 0 ? 0 : kOutputMode;
  return TRUE;
}

BOOL PosixPlatform::SetConsoleMode(HANDLE console, DWORD mode) {
  if (!IsTerminal(console)) return FALSE;
  // The output modes govern stream writes, which this layer never makes.
  if (console != 0) return TRUE;
  // Standard input takes only the raw mode: keys one by one, as they come.
  if (mode != 0) return FALSE;
  // In the background this returns FALSE, but the raw flag stays set, so ReapplyAll applies it
  // when the process is continued in the foreground.
  return Modes().SetRaw(0) ? TRUE : FALSE;
}

// There is one slot: adding a second routine replaces the first, and removing one that is not
// installed returns FALSE.
BOOL PosixPlatform::SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  return SetControlRoutine(routine, add != FALSE) ? TRUE : FALSE;
}

BOOL PosixPlatform::GetConsoleCursorInfo(HANDLE output, CONSOLE_CURSOR_INFO* info) {
  if (!IsTerminal(output) || info == nullptr) return FALSE;
  info->dwSize = 25;
  info->bVisible = TRUE;
  return TRUE;
}

BOOL PosixPlatform::SetConsoleCursorInfo(HANDLE output, const CONSOLE_CURSOR_INFO* info) {
  if (info == nullptr || info->dwSize < 1 || info->dwSize > 100) return FALSE;
  // A terminal has no cursor size; hiding the cursor is not done, since it
  // would stay hidden for the user after the program.
  if (!info->bVisible) return IsTerminal(output) ? TRUE : FALSE;
  return terminal_->ShowCursor(Descriptor(output)) ? TRUE : FALSE;
}

// The first call, and the first after a stop, may wait up to 300 ms for the cursor report.
BOOL PosixPlatform::GetConsoleScreenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO* info) {
  int columns, rows, x, y;
  if (info == nullptr || !terminal_->Geometry(Descriptor(output), &columns, &rows, &x, &y)) {
    return FALSE;
  }
  // Geometry caps both sizes at 0x7FFF, so the casts lose nothing.
  auto width = static_cast<SHORT>(columns);
  auto height = static_cast<SHORT>(rows);
  info->dwSize = {width, height};
  info->dwCursorPosition = {static_cast<SHORT>(x), static_cast<SHORT>(y)};
  info->wAttributes = 7;
  // The edges are inclusive: 80 by 24 gives {0, 0, 79, 23}.
  info->srWindow = {0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
  info->dwMaximumWindowSize = {width, height};
  return TRUE;
}

// Draw narrows `region` to the cells on the screen: columns 70 to 89 on an 80-column terminal come
// back as 70 to 79.
BOOL PosixPlatform::WriteConsoleOutputW(HANDLE output, const CHAR_INFO* buffer, COORD buffer_size,
                                        COORD buffer_coord, SMALL_RECT* region) {
  return terminal_->Draw(Descriptor(output), buffer, buffer_size, buffer_coord, region) ? TRUE
                                                                                        : FALSE;
}

// On 80 by 24, only {0, 1, 79, 23} moved to (0, 0) is accepted; callers must redraw for other
// moves.
BOOL PosixPlatform::ScrollConsoleScreenBufferW(HANDLE output, const SMALL_RECT* scroll,
                                               const SMALL_RECT* clip, COORD destination,
                                               const CHAR_INFO* fill) {
  return terminal_->Scroll(Descriptor(output), scroll, clip, destination, fill) ? TRUE : FALSE;
}

// A position off the screen is refused, not clamped.
BOOL PosixPlatform::SetConsoleCursorPosition(HANDLE output, COORD position) {
  return terminal_->MoveCursor(Descriptor(output), position) ? TRUE : FALSE;
}

BOOL PosixPlatform::MessageBeep(UINT) { return terminal_->Bell() ? TRUE : FALSE; }

BOOL PosixPlatform::WritePlainLine(HANDLE output, const WCHAR* text, DWORD length) {
  // A greater length would turn negative in the cast below.
  if (length > static_cast<DWORD>(INT_MAX)) return FALSE;
  return terminal_->WritePlainLine(Descriptor(output), text, static_cast<int>(length)) ? TRUE
                                                                                      : FALSE;
}

}  // namespace posix

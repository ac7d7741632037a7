#include "support/console.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "support/text.h"

namespace {

// Processed output and wrapping. They govern only stream writes, which the
// program never makes, but a console left in them behaves as others expect.
constexpr win::DWORD kOutputMode = win::ENABLE_PROCESSED_OUTPUT | win::ENABLE_WRAP_AT_EOL_OUTPUT;
// No line input, no echo, no processed input: Ctrl+C arrives as a key.
constexpr win::DWORD kInputMode = 0;
// Percent of the cell, for a console whose cursor has vanished.
constexpr win::DWORD kCursorSize = 10;

// One chunk of a write never exceeds 255 cells, so 256 always suffice.
constexpr std::size_t kStagingCells = 256;
constexpr std::size_t kChunkLimit = 255;

bool ReadScreen(System& system, win::CONSOLE_SCREEN_BUFFER_INFO* info) {
  return system.api.GetConsoleScreenBufferInfo(system.console.ConsoleOutputHandle, info) !=
         win::FALSE;
}

bool CursorShown(win::Platform& api, win::HANDLE output) {
  win::CONSOLE_CURSOR_INFO info{};
  return api.GetConsoleCursorInfo(output, &info) != win::FALSE && info.dwSize != 0;
}

win::SHORT Short(int value) { return static_cast<win::SHORT>(value); }

}  // namespace

void ConsoleSetUp(System& system) {
  win::Platform& api = system.api;
  ConsoleState& console = system.console;

  console.ConsoleOutputHandle = api.GetStdHandle(win::STD_ERROR_HANDLE);
  const win::HANDLE std_input = api.GetStdHandle(win::STD_INPUT_HANDLE);
  const win::HANDLE std_output = api.GetStdHandle(win::STD_OUTPUT_HANDLE);

  // Keys are read from the console itself, even when standard input is
  // redirected; a failure leaves the invalid handle, and reads then fail.
  console.ConsoleInputHandle = api.CreateFileW(u"CONIN$", win::GENERIC_READ, win::FILE_SHARE_READ,
                                               nullptr, win::OPEN_EXISTING, 0, 0);

  win::DWORD mode = 0;
  if (api.GetConsoleMode(std_output, &mode) != win::FALSE) {
    console.ConsoleOutputHandle = std_output;
  } else if (api.GetConsoleMode(console.ConsoleOutputHandle, &mode) == win::FALSE) {
    // Both go to files or pipes (a log, a job without a terminal): the
    // lines are written there as plain text rather than lost.
    console.PlainLines = true;
  }

  api.SetConsoleMode(console.ConsoleOutputHandle, kOutputMode);
  // Through standard input, not the console input: a redirected standard
  // input makes this fail and the console keeps its mode.
  api.SetConsoleMode(std_input, kInputMode);
  api.SetConsoleCtrlHandler(ConsoleControlHandler, win::TRUE);

  // Bring back a cursor that has been made invisible; leave any other
  // alone.
  if (CursorShown(api, console.ConsoleOutputHandle)) return;
  if (CursorShown(api, std_output)) return;
  const win::CONSOLE_CURSOR_INFO shown{kCursorSize, win::TRUE};
  api.SetConsoleCursorInfo(console.ConsoleOutputHandle, &shown);
}

bool ConsoleShowsText(System& system) {
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  return ReadScreen(system, &info);
}

void ConsoleWrite(System& system, std::u16string_view text) {
  // Nothing at all for empty text, not even a scroll that is owed.
  if (text.empty()) return;
  ConsoleState& console = system.console;
  if (console.PlainLines) {
    console.PlainLine += text;
    return;
  }
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ReadScreen(system, &info)) return;
  int x = info.dwCursorPosition.X;
  int y = info.dwCursorPosition.Y;
  const int width = info.dwSize.X;
  const int height = info.dwSize.Y;

  std::array<win::CHAR_INFO, kStagingCells> staging;
  const win::WORD attribute = console.CellAttribute();
  std::size_t next = 0;
  while (next < text.size()) {
    if (console.ScrollPending) {
      // The cursor stands at column 0 of the last row, which this blanks.
      console.ScrollPending = false;
      ConsoleScrollUp(system);
    }
    const int room = width - x;
    if (room <= 0) break;  // a console never reports its cursor outside the buffer
    const std::size_t n =
        std::min({text.size() - next, static_cast<std::size_t>(room), kChunkLimit});
    for (std::size_t i = 0; i < n; ++i) staging[i] = {text[next + i], attribute};
    win::SMALL_RECT region{Short(x), Short(y), Short(x + static_cast<int>(n) - 1), Short(y)};
    system.api.WriteConsoleOutputW(console.ConsoleOutputHandle, staging.data(),
                                   {Short(static_cast<int>(n)), 1}, {0, 0}, &region);
    next += n;
    x += static_cast<int>(n);
    if (x >= width) {
      // The cursor cannot go below the last row, so the scroll that belongs
      // to a full last row waits for whatever is written next.
      x = 0;
      if (y + 1 >= height)
        console.ScrollPending = true;
      else
        ++y;
    }
  }

  const bool pending = console.ScrollPending;
  ConsoleSetCursor(system, x + 1, y + 1);
  console.ScrollPending = pending;
}

void ConsoleNewLine(System& system) {
  ConsoleState& console = system.console;
  if (console.PlainLines) {
    // A log that cannot be written changes nothing of the run.
    system.api.WritePlainLine(console.ConsoleOutputHandle, console.PlainLine.data(),
                              static_cast<win::DWORD>(console.PlainLine.size()));
    console.PlainLine.clear();
    return;
  }
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ReadScreen(system, &info)) return;
  int row = info.dwCursorPosition.Y;
  if (row + 1 >= info.dwSize.Y) {
    const bool pending = console.ScrollPending;
    console.ScrollPending = false;
    if (pending) ConsoleScrollUp(system);
    ConsoleScrollUp(system);
  } else {
    ++row;
  }
  ConsoleSetCursor(system, 1, row + 1);
}

void ConsoleScrollUp(System& system) {
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ReadScreen(system, &info)) return;
  const win::SMALL_RECT rows{0, 1, Short(info.dwSize.X - 1), Short(info.dwSize.Y - 1)};
  const win::CHAR_INFO blank{u' ', system.console.CellAttribute()};
  system.api.ScrollConsoleScreenBufferW(system.console.ConsoleOutputHandle, &rows, nullptr, {0, 0},
                                        &blank);
}

void ConsoleSetCursor(System& system, int column, int row) {
  ConsoleState& console = system.console;
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  if (ReadScreen(system, &info)) {
    if (column < 1 || column > info.dwSize.X) column = info.dwCursorPosition.X + 1;
    if (row < 1 || row > info.dwSize.Y) row = info.dwCursorPosition.Y + 1;
    system.api.SetConsoleCursorPosition(console.ConsoleOutputHandle,
                                        {Short(column - 1), Short(row - 1)});
  }
  console.ScrollPending = false;
}

bool ConsoleCursorPlace(System& system, int* column, int* row, int* width) {
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  if (system.console.ScrollPending || !ReadScreen(system, &info)) return false;
  *column = info.dwCursorPosition.X;
  *row = info.dwCursorPosition.Y;
  *width = info.dwSize.X;
  return true;
}

int ConsolePutCells(System& system, int column, int row, std::u16string_view text) {
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ReadScreen(system, &info) || column < 0 || row < 0 || row >= info.dwSize.Y) return 0;
  // The row's last cell is left alone, so that no terminal, however it
  // treats that cell, wraps or scrolls for a note.
  const int room = info.dwSize.X - 1 - column;
  if (room <= 0) return 0;
  const std::size_t cells = std::min(text.size(), static_cast<std::size_t>(room));
  std::array<win::CHAR_INFO, kStagingCells> staging;
  const win::WORD attribute = system.console.CellAttribute();
  for (std::size_t next = 0; next < cells;) {
    const std::size_t n = std::min(cells - next, kChunkLimit);
    for (std::size_t i = 0; i < n; ++i) staging[i] = {text[next + i], attribute};
    const int x = column + static_cast<int>(next);
    win::SMALL_RECT region{Short(x), Short(row), Short(x + static_cast<int>(n) - 1), Short(row)};
    system.api.WriteConsoleOutputW(system.console.ConsoleOutputHandle, staging.data(),
                                   {Short(static_cast<int>(n)), 1}, {0, 0}, &region);
    next += n;
  }
  return static_cast<int>(cells);
}

win::BOOL ConsoleControlHandler(win::DWORD event) {
  switch (event) {
    case win::CTRL_C_EVENT:
    case win::CTRL_BREAK_EVENT:
    case win::CTRL_CLOSE_EVENT:
      return win::TRUE;
    default:
      // Log-off and shut-down go on to the system's own handling.
      return win::FALSE;
  }
}

void ConsolePrintLine(System& system, std::string_view line) {
  ConsoleWrite(system, AnsiToWide(system.api, line));
  ConsoleNewLine(system);
}

// Terminal output: the terminal's screen as the console's screen buffer.
// The size is the terminal's, read on every call; the cursor is found once
// with a cursor position report and then kept track of here, since drawing
// goes to explicit places and the program alone moves the cursor.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/base/tty_input.h"
#include "platform/posix/console/cell_text.h"

namespace posix {

class Terminal {
 public:
  explicit Terminal(TtyInput& tty);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Columns, rows and the cursor of the terminal on `fd`; false when `fd`
  // is no terminal.
  bool Geometry(int fd, int* columns, int* rows, int* x, int* y);
  bool Draw(int fd, const win::CHAR_INFO* cells, win::COORD size, win::COORD from,
            win::SMALL_RECT* region);
  // Only the whole screen moving up by one row is supported.
  bool Scroll(int fd, const win::SMALL_RECT* scroll, const win::SMALL_RECT* clip,
              win::COORD destination, const win::CHAR_INFO* fill);
  bool MoveCursor(int fd, win::COORD position);
  bool ShowCursor(int fd);
  bool Bell();
  // `text` as one plain line on `fd`, a file or a pipe: the characters in
  // the locale's encoding, then a line feed.
  bool WritePlainLine(int fd, const char16_t* text, int length);

 private:
  void FindCursor(int fd, int columns, int rows);
  void AppendCells(const win::CHAR_INFO* cells, int count);
  void AppendColour(win::WORD attribute);
  void AppendMove(int x, int y);
  bool Flush(int fd);
  // Writes out_ whole, waiting a while where `fd` takes no more for now.
  bool WriteOut(int fd);

  // The locale's character set, looked up at the first text shown: a run
  // that shows none spares the locale's files.
  CellText& Text();

  TtyInput& tty_;
  std::optional<CellText> text_;
  bool colour_;      // false when NO_COLOR asks for none
  std::string out_;  // the bytes of one call, written at once
  bool cursor_known_ = false;
  unsigned continued_seen_ = 0;
  int x_ = 0;
  int y_ = 0;
  int query_fd_ = -1;  // /dev/tty of our own when there is no CONIN$
};

}  // namespace posix

// The terminal as the console's screen buffer.
// - The size is read on every call; the cursor is found once with a position
//   report (ESC [ 6 n, answered within 300 ms) and then tracked.
// - Cells are drawn at their place with autowrap off, light grey on black (no
//   colour at all under NO_COLOR).
// - Every code unit is one cell; control codes become visible glyphs (U+2400
//   ...), so no byte of data acts on the terminal (cell_text.cpp).
// - The locale's character set for the screen, and the keyboard's, are looked
//   up at the first text shown and the first key read, and ASCII names are
//   upper-cased without the Unicode locale: a quiet run reads no locale file
//   at all.
#include "platform/posix/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/posix/console/console_signals.h"
#include "platform/posix/console/terminal_modes.h"

namespace posix {

using namespace win;

namespace {

constexpr int kReportWaitMs = 300;
constexpr int kWriteWaitMs = 2000;
constexpr char kWrapOff[] = "\x1b[?7l";
constexpr char kWrapOn[] = "\x1b[?7h";
constexpr char kPlain[] = "\x1b[0m";

void AppendNumber(int value, std::string& out) {
  char digits[12];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && length < 11);
  while (length > 0) out += digits[--length];
}

// A cursor position report, ESC [ row ; column R, in `text` from `from`.
bool FindReport(const std::string& text, size_t from, size_t* at, size_t* length, int* row,
                int* column) {
  for (size_t start = text.find('\x1b', from); start != std::string::npos;
       start = text.find('\x1b', start + 1)) {
    size_t i = start + 1;
    if (i >= text.size() || text[i] != '[') continue;
    int numbers[2] = {0, 0};
    int which = 0;
    bool digits = false;
    for (++i; i < text.size(); ++i) {
      char c = text[i];
      if (c >= '0' && c <= '9') {
        numbers[which] = std::min(numbers[which] * 10 + (c - '0'), 99999);
        digits = true;
      } else if (c == ';' && which == 0 && digits) {
        which = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (i < text.size() && text[i] == 'R' && which == 1 && digits) {
      *at = start;
      *length = i + 1 - start;
      *row = numbers[0];
      *column = numbers[1];
      return true;
    }
  }
  return false;
}

// The console's colour bits are blue, green, red; the terminal's order is
// red, green, blue.
int AnsiColour(int console) { return ((console & 1) << 2) | (console & 2) | ((console & 4) >> 2); }

}  // namespace

CellText& Terminal::Text() {
  if (!text_) text_.emplace();
  return *text_;
}

Terminal::Terminal(TtyInput& tty) : tty_(tty) {
  const char* no_colour = std::getenv("NO_COLOR");
  colour_ = no_colour == nullptr || no_colour[0] == '\0';
}

Terminal::~Terminal() {
  if (query_fd_ >= 0) close(query_fd_);
}

bool Terminal::Geometry(int fd, int* columns, int* rows, int* x, int* y) {
  // In the background the terminal is another program's: no screen here.
  if (fd < 0 || !isatty(fd) || InBackground(fd)) return false;
  winsize size{};
  int w = 80;
  int h = 24;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    w = std::min<int>(size.ws_col, 0x7FFF);
    h = std::min<int>(size.ws_row, 0x7FFF);
  }
  // After a stop the shell has written on the screen: ask again.
  unsigned continued = ContinueCount();
  if (continued != continued_seen_) {
    continued_seen_ = continued;
    cursor_known_ = false;
  }
  if (!cursor_known_) {
    FindCursor(fd, w, h);
    cursor_known_ = true;
  }
  // The terminal may have become smaller since.
  x_ = std::min(x_, w - 1);
  y_ = std::min(y_, h - 1);
  *columns = w;
  *rows = h;
  *x = x_;
  *y = y_;
  return true;
}

void Terminal::FindCursor(int fd, int columns, int rows) {
  x_ = 0;  // when the terminal does not answer: the start of the last row
  y_ = rows - 1;
  int in = tty_.fd;
  if (in < 0) {
    if (query_fd_ < 0) query_fd_ = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    in = query_fd_;
  }
  if (in < 0) return;
  // The answer must neither wait for Enter nor show on the screen.
  Modes().BeginKeyReading(in);
  TtyInput own{in, {}};
  TtyInput& input = in == tty_.fd ? tty_ : own;
  size_t from = input.pending.size();
  out_.assign("\x1b[6n");
  if (Flush(fd)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportWaitMs);
    for (;;) {
      size_t at = 0;
      size_t length = 0;
      int row = 0;
      int column = 0;
      if (FindReport(input.pending, from, &at, &length, &row, &column)) {
        input.pending.erase(at, length);
        x_ = std::clamp(column - 1, 0, columns - 1);
        y_ = std::clamp(row - 1, 0, rows - 1);
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !input.Fill(static_cast<int>(left.count()))) break;
    }
  }
  Modes().EndKeyReading(in);
  // Keys typed meanwhile are kept for the key reader.
  if (&input == &own) tty_.pending += own.pending;
}

void Terminal::AppendMove(int x, int y) {
  out_ += "\x1b[";
  AppendNumber(y + 1, out_);
  out_ += ';';
  AppendNumber(x + 1, out_);
  out_ += 'H';
}

void Terminal::AppendColour(WORD attribute) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x0F;
  out_ += "\x1b[0;";
  AppendNumber((fg & 8 ? 90 : 30) + AnsiColour(fg), out_);
  out_ += ';';
  AppendNumber((bg & 8 ? 100 : 40) + AnsiColour(bg), out_);
  out_ += 'm';
}

void Terminal::AppendCells(const CHAR_INFO* cells, int count) {
  int colour = -1;
  for (int i = 0; i < count;) {
    if (colour_ && cells[i].Attributes != colour) {
      colour = cells[i].Attributes;
      AppendColour(cells[i].Attributes);
    }
    int next = i + 1 < count ? cells[i + 1].UnicodeChar : -1;
    i += Text().Append(cells[i].UnicodeChar, next, out_);
  }
}

bool Terminal::Draw(int fd, const CHAR_INFO* cells, COORD size, COORD from, SMALL_RECT* region) {
  int w, h, x, y;
  if (cells == nullptr || region == nullptr || !Geometry(fd, &w, &h, &x, &y)) return false;
  if (size.X <= 0 || size.Y <= 0 || from.X < 0 || from.Y < 0 || from.X >= size.X ||
      from.Y >= size.Y) {
    return false;
  }
  // The part of the region that is on the screen and has source cells.
  int left = std::max<int>(region->Left, 0);
  int top = std::max<int>(region->Top, 0);
  int right = std::min<int>({region->Right, w - 1, region->Left + (size.X - from.X) - 1});
  int bottom = std::min<int>({region->Bottom, h - 1, region->Top + (size.Y - from.Y) - 1});
  if (left > right || top > bottom) return false;
  // Without autowrap a character that is wider than its cell cannot make
  // the terminal wrap or scroll: the screen stays where the program put it.
  out_.assign(kWrapOff);
  for (int row = top; row <= bottom; ++row) {
    AppendMove(left, row);
    const CHAR_INFO* source =
        cells + (from.Y + row - region->Top) * size.X + from.X + (left - region->Left);
    AppendCells(source, right - left + 1);
  }
  if (colour_) out_ += kPlain;
  out_ += kWrapOn;
  AppendMove(x_, y_);
  region->Left = static_cast<SHORT>(left);
  region->Top = static_cast<SHORT>(top);
  region->Right = static_cast<SHORT>(right);
  region->Bottom = static_cast<SHORT>(bottom);
  return Flush(fd);
}

bool Terminal::Scroll(int fd, const SMALL_RECT* scroll, const SMALL_RECT* clip, COORD destination,
                      const CHAR_INFO* fill) {
  int w, h, x, y;
  if (scroll == nullptr || fill == nullptr || !Geometry(fd, &w, &h, &x, &y)) return false;
  bool whole_screen_up = scroll->Left == 0 && scroll->Top == 1 && scroll->Right == w - 1 &&
                         scroll->Bottom == h - 1 && destination.X == 0 && destination.Y == 0;
  bool clip_all = clip == nullptr || (clip->Left <= 0 && clip->Top <= 0 && clip->Right >= w - 1 &&
                                      clip->Bottom >= h - 1);
  if (!whole_screen_up || !clip_all) return false;
  // A line feed on the last row: the top row goes where the user can
  // scroll back to it, as it would for any other program's output.
  out_.clear();
  AppendMove(0, h - 1);
  out_ += '\n';
  out_ += kWrapOff;
  AppendMove(0, h - 1);
  if (colour_) AppendColour(fill->Attributes);
  for (int column = 0; column < w; ++column) Text().Append(fill->UnicodeChar, -1, out_);
  if (colour_) out_ += kPlain;
  out_ += kWrapOn;
  AppendMove(x_, y_);
  return Flush(fd);
}

bool Terminal::MoveCursor(int fd, COORD position) {
  int w, h, x, y;
  if (!Geometry(fd, &w, &h, &x, &y)) return false;
  if (position.X < 0 || position.Y < 0 || position.X >= w || position.Y >= h) return false;
  x_ = position.X;
  y_ = position.Y;
  out_.clear();
  AppendMove(x_, y_);
  return Flush(fd);
}

bool Terminal::ShowCursor(int fd) {
  if (fd < 0 || !isatty(fd)) return false;
  out_.assign("\x1b[?25h");
  return Flush(fd);
}

bool Terminal::Bell() {
  int fd = isatty(1) ? 1 : isatty(2) ? 2 : -1;
  if (fd < 0) return false;
  out_.assign("\a");
  return Flush(fd);
}

bool Terminal::Flush(int fd) {
  // A write from the background could stop the process (TOSTOP).
  if (InBackground(fd)) return false;
  Modes().NoteDrawing(fd);
  const bool written = WriteOut(fd);
  Modes().NoteDrawing(-1);
  return written;
}

bool Terminal::WritePlainLine(int fd, const char16_t* text, int length) {
  if (fd < 0 || length < 0 || (text == nullptr && length > 0)) return false;
  // The characters the screen would show, each control character as its
  // symbol: no byte of a name acts on whatever shows the log later.
  out_.clear();
  for (int i = 0; i < length;) {
    const int next = i + 1 < length ? text[i + 1] : -1;
    i += Text().Append(text[i], next, out_);
  }
  out_ += '\n';
  // Not noted as drawing: an ending signal writes nothing into a file.
  return WriteOut(fd);
}

bool Terminal::WriteOut(int fd) {
  size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  while (done < out_.size()) {
    ssize_t put = write(fd, out_.data() + done, out_.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // A terminal someone left non-blocking: wait a while for room.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (put < 0 && errno == EAGAIN && left.count() > 0) {
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, static_cast<int>(left.count()));
      continue;
    }
    break;
  }
  return done == out_.size();
}

}  // namespace posix

/*
 * Emulates the console calls on a grid of character cells held in memory, row after row, together
 * with one cursor, one window and one cursor shape. Apart from GetStdHandle and
 * SetConsoleCtrlHandler, each call asks Injected first, then checks its handle, then its
 * arguments, and only then changes state, so a rejected argument leaves the screen as it was and
 * sets last_error_. Calls that change the screen, the cursor or the plain output append to the
 * transcript, in the order they happened. Cell, Row, RowText and Screen read the resulting grid
 * back.
 */
#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/simulated/simulated_platform.h"
#include "platform/encoding/utf8.h"

namespace sim {

namespace {

// Modes a console starts with: line input, echo and processed input on the
// input side, processed output and wrapping on the screen side.
constexpr win::DWORD kDefaultInputMode = 0x7;
constexpr win::DWORD kDefaultOutputMode =
    win::ENABLE_PROCESSED_OUTPUT | win::ENABLE_WRAP_AT_EOL_OUTPUT;


// The console input opened by name is a console whatever standard input is.
bool IsInput(const SimulatedPlatform& platform, win::HANDLE handle) {
  return (handle == SimulatedPlatform::kStdInput && platform.stdin_is_console) ||
         handle == SimulatedPlatform::kConsoleInput;
}

std::string Position(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

// Inclusive bounds, as SMALL_RECT has them, but in int so that nothing
// overflows while clipping.
struct Rect {
  int left, top, right, bottom;
  // Both ends count, so left == right is still one column wide; only an end that has passed the
  // other, such as 5..4, means nothing is left.
  bool Empty() const { return right < left || bottom < top; }
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

Rect Intersect(const Rect& a, const Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

Rect FromSmall(const win::SMALL_RECT& r) { return {r.Left, r.Top, r.Right, r.Bottom}; }

win::SMALL_RECT ToSmall(const Rect& r) {
  return {static_cast<win::SHORT>(r.left), static_cast<win::SHORT>(r.top),
          static_cast<win::SHORT>(r.right), static_cast<win::SHORT>(r.bottom)};
}

}  // namespace

// The index is y * width_ + x and at() checks only the total, so x must be below width_: with a
// width of 80, (80, 0) would be index 80, the same cell as (0, 1).
const win::CHAR_INFO& SimulatedPlatform::Cell(int x, int y) const {
  return cells_.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x));
}

std::u16string SimulatedPlatform::Row(int y) const {
  std::u16string row;
  for (int x = 0; x < width_; ++x) row += Cell(x, y).UnicodeChar;
  return row;
}

// Only trailing spaces are dropped, so rows that differ in nothing but those read the same here;
// Row keeps the full width.
std::string SimulatedPlatform::RowText(int y) const {
  std::u16string row = Row(y);
  row.erase(row.find_last_not_of(u' ') + 1);  // npos + 1 == 0 clears a blank row
  return unicode::Utf16ToUtf8(row);
}

// Blank rows stay in as empty strings, so the index into the result is the row number.
std::vector<std::string> SimulatedPlatform::Screen() const {
  std::vector<std::string> rows;
  for (int y = 0; y < height_; ++y) rows.push_back(RowText(y));
  return rows;
}

win::HANDLE SimulatedPlatform::GetStdHandle(win::DWORD std_handle) {
  switch (std_handle) {
    case win::STD_INPUT_HANDLE:
      return kStdInput;
    case win::STD_OUTPUT_HANDLE:
      return kStdOutput;
    case win::STD_ERROR_HANDLE:
      return kStdError;
    default:
      last_error_ = win::ERROR_INVALID_PARAMETER;
      return win::INVALID_HANDLE_VALUE;
  }
}

win::BOOL SimulatedPlatform::GetConsoleMode(win::HANDLE console, win::DWORD* mode) {
  if (Injected("GetConsoleMode")) return win::FALSE;
  bool input = IsInput(*this, console);
  if (!input && !IsScreen(console)) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  // Only handles whose mode has been set are in the map; the others report the default for their
  // side. A mode belongs to the handle it was set through.
  auto found = modes.find(console);
  *mode = found != modes.end() ? found->second : input ? kDefaultInputMode : kDefaultOutputMode;
  return win::TRUE;
}

win::BOOL SimulatedPlatform::SetConsoleMode(win::HANDLE console, win::DWORD mode) {
  if (Injected("SetConsoleMode")) return win::FALSE;
  if (!IsInput(*this, console) && !IsScreen(console)) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  modes[console] = mode;
  return win::TRUE;
}

win::BOOL SimulatedPlatform::SetConsoleCtrlHandler(win::PHANDLER_ROUTINE routine, win::BOOL add) {
  if (add) {
    control_handlers.push_back(routine);
    return win::TRUE;
  }
  // The same routine may be registered several times, and each removal takes away one
  // registration, the latest, hence the search from the back.
  auto found = std::find(control_handlers.rbegin(), control_handlers.rend(), routine);
  if (found == control_handlers.rend()) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  // The base of a reverse iterator points one past its element, so it is advanced once first. With
  // handlers A, B, A, removing A erases index 2 and leaves A, B.
  control_handlers.erase(std::next(found).base());
  return win::TRUE;
}

win::BOOL SimulatedPlatform::GetConsoleCursorInfo(win::HANDLE output,
                                                  win::CONSOLE_CURSOR_INFO* info) {
  if (Injected("GetConsoleCursorInfo")) return win::FALSE;
  if (!IsScreen(output)) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  *info = cursor_info;
  return win::TRUE;
}

win::BOOL SimulatedPlatform::SetConsoleCursorInfo(win::HANDLE output,
                                                  const win::CONSOLE_CURSOR_INFO* info) {
  if (Injected("SetConsoleCursorInfo")) return win::FALSE;
  if (!IsScreen(output)) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  // The size is the percentage of the cell that the cursor fills. It is checked before anything is
  // stored, so a refused shape leaves the old one in place.
  if (info->dwSize < 1 || info->dwSize > 100) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  cursor_info = *info;
  transcript.push_back("cursor shape " + std::to_string(info->dwSize) +
                       (info->bVisible ? " visible" : " hidden"));
  return win::TRUE;
}

win::BOOL SimulatedPlatform::GetConsoleScreenBufferInfo(win::HANDLE output,
                                                        win::CONSOLE_SCREEN_BUFFER_INFO* info) {
  if (Injected("GetConsoleScreenBufferInfo")) return win::FALSE;
  if (!IsScreen(output)) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  info->dwSize = {static_cast<win::SHORT>(width_), static_cast<win::SHORT>(height_)};
  info->dwCursorPosition = cursor_;
  info->wAttributes = attributes;
  info->srWindow = window;
  info->dwMaximumWindowSize = info->dwSize;
  return win::TRUE;
}

win::BOOL SimulatedPlatform::WriteConsoleOutputW(win::HANDLE output, const win::CHAR_INFO* buffer,
                                                 win::COORD buffer_size, win::COORD buffer_coord,
                                                 win::SMALL_RECT* region) {
  if (Injected("WriteConsoleOutputW")) return win::FALSE;
  if (!IsScreen(output)) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  // The target shrinks to what the source holds from its origin on, then to
  // the screen; the source origin moves along with a clipped left or top.
  Rect target = FromSmall(*region);
  // Bounds are inclusive, hence the -1: a buffer 10 wide read from column 2 holds 8 columns, so a
  // target starting at column 5 ends at 12 at the latest.
  target.right = std::min(target.right, target.left + buffer_size.X - buffer_coord.X - 1);
  target.bottom = std::min(target.bottom, target.top + buffer_size.Y - buffer_coord.Y - 1);
  Rect written = Intersect(target, Rect{0, 0, width_ - 1, height_ - 1});
  *region = ToSmall(written);
  // A write that falls wholly outside the screen still succeeds; the caller gets the inverted
  // region back and the transcript gets no entry.
  if (written.Empty()) return win::TRUE;
  for (int y = written.top; y <= written.bottom; ++y) {
    // Offsets are taken from target, which is not clipped at its top, and not from written: with
    // target.top at -2 and a source origin of 0, screen row 0 shows source row 2.
    int source_y = buffer_coord.Y + (y - target.top);
    std::u16string text;
    for (int x = written.left; x <= written.right; ++x) {
      int source_x = buffer_coord.X + (x - target.left);
      const win::CHAR_INFO& cell = buffer[source_y * buffer_size.X + source_x];
      cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
             static_cast<std::size_t>(x)] = cell;
      text += cell.UnicodeChar;
    }
    // Each row is an entry of its own, so a write of three rows leaves three lines in the
    // transcript.
    transcript.push_back("write " + Position(written.left, y) + " '" + unicode::Utf16ToUtf8(text) + "'");
  }
  return win::TRUE;
}

win::BOOL SimulatedPlatform::ScrollConsoleScreenBufferW(win::HANDLE output,
                                                        const win::SMALL_RECT* scroll,
                                                        const win::SMALL_RECT* clip,
                                                        win::COORD destination,
                                                        const win::CHAR_INFO* fill) {
  if (Injected("ScrollConsoleScreenBufferW")) return win::FALSE;
  if (!IsScreen(output)) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  const Rect screen{0, 0, width_ - 1, height_ - 1};
  Rect asked = FromSmall(*scroll);
  Rect source = Intersect(asked, screen);
  if (source.Empty()) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  // The clip is cut to the screen as well, so testing a cell against limit also proves that its
  // index is inside cells_.
  Rect limit = clip != nullptr ? Intersect(FromSmall(*clip), screen) : screen;
  // A source cut at its left or top edge lands correspondingly further in.
  int dest_x = destination.X + (source.left - asked.left);
  int dest_y = destination.Y + (source.top - asked.top);
  Rect dest{dest_x, dest_y, dest_x + (source.right - source.left),
            dest_y + (source.bottom - source.top)};

  // The source is copied out before any cell changes, because source and destination may overlap
  // and the fill below would overwrite cells still to be moved.
  std::vector<win::CHAR_INFO> moved;
  for (int y = source.top; y <= source.bottom; ++y)
    for (int x = source.left; x <= source.right; ++x) moved.push_back(Cell(x, y));
  auto at = [this](int x, int y) -> win::CHAR_INFO& {
    return cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                  static_cast<std::size_t>(x)];
  };
  // Only cells the move vacates are filled. Rows 1..4 moved to row 0 land on 0..3, so row 4 alone
  // takes the fill.
  for (int y = source.top; y <= source.bottom; ++y)
    for (int x = source.left; x <= source.right; ++x)
      if (limit.Contains(x, y) && !dest.Contains(x, y)) at(x, y) = *fill;
  const int source_width = source.right - source.left + 1;
  // The destination may reach past the screen or the clip; such cells are skipped, but the index
  // into moved still counts them, so the rest keep their places.
  for (int y = dest.top; y <= dest.bottom; ++y)
    for (int x = dest.left; x <= dest.right; ++x)
      if (limit.Contains(x, y))
        at(x, y) = moved[static_cast<std::size_t>((y - dest.top) * source_width + (x - dest.left))];

  // The rectangle and destination are recorded as the caller gave them, before any clipping.
  transcript.push_back("scroll " + Position(asked.left, asked.top) + "-" +
                       Position(asked.right, asked.bottom) + " to " +
                       Position(destination.X, destination.Y));
  return win::TRUE;
}

win::BOOL SimulatedPlatform::SetConsoleCursorPosition(win::HANDLE output, win::COORD position) {
  if (Injected("SetConsoleCursorPosition")) return win::FALSE;
  if (!IsScreen(output)) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  if (position.X < 0 || position.X >= width_ || position.Y < 0 || position.Y >= height_) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  cursor_ = position;
  // The window keeps its size and moves no further than it must.
  auto follow = [](win::SHORT at, win::SHORT& low, win::SHORT& high) {
    // The far edge is moved first, since its shift is computed from the old near edge: a window of
    // 10..34 asked to show 4 becomes 4..28.
    if (at < low) {
      high = static_cast<win::SHORT>(high - (low - at));
      low = at;
    } else if (at > high) {
      // The same in the other direction: a window of 0..24 asked to show 30 becomes 6..30. A
      // position already inside moves nothing.
      low = static_cast<win::SHORT>(low + (at - high));
      high = at;
    }
  };
  follow(position.X, window.Left, window.Right);
  follow(position.Y, window.Top, window.Bottom);
  transcript.push_back("cursor " + Position(position.X, position.Y));
  return win::TRUE;
}

// Text goes to a log kept for each handle, not to the cells, and the cursor does not move.
// Standard output and standard error are accepted without asking IsScreen.
win::BOOL SimulatedPlatform::WritePlainLine(win::HANDLE output, const win::WCHAR* text,
                                           win::DWORD length) {
  if (Injected("WritePlainLine")) return win::FALSE;
  if (output != kStdOutput && output != kStdError) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  // The length bounds the text, so it needs no terminating null.
  const std::string line = unicode::Utf16ToUtf8(std::u16string_view(text, length));
  // The line end is added here and not in the transcript entry; the first line for a handle
  // creates its log.
  plain_text[output] += line + "\n";
  transcript.push_back("plain '" + line + "'");
  return win::TRUE;
}

}  // namespace sim

// The simulated console's own behaviour where the program's output does not
// reach it: clipping, general rectangle moves, refused calls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/simulated/simulated_platform.h"

namespace {

using sim::SimulatedPlatform;
constexpr win::HANDLE kOut = SimulatedPlatform::kStdOutput;

// The text runs on from row to row without a separator. The width passed along with the cells
// decides where rows break: twelve cells at width 6 are two rows.
std::vector<win::CHAR_INFO> Cells(std::u16string_view text) {
  std::vector<win::CHAR_INFO> cells;
  for (char16_t c : text) cells.push_back({c, 0x07});
  return cells;
}

// Columns cut off at the left are skipped in the source too: with a target starting at column -2,
// "ab" is dropped and "cd" lands at column 0. An origin of {4, 1} leaves only "kl" to copy,
// however large the target. A target wholly outside still succeeds and writes nothing.
TEST(SimulatedConsole, WriteClipsToTheSourceAndTheBufferAndReportsWhatItWrote) {
  struct Case {
    const char* name;
    win::COORD source_size, source_origin;
    // All four edges are inclusive: {1, 0, 3, 1} is three columns by two rows.
    win::SMALL_RECT target;
    // The clipped rectangle the call stores back. When nothing is left, its right edge lies before
    // its left one, as in {5, 3, 4, 2}.
    win::SMALL_RECT written;
    std::vector<std::string> transcript;
    std::vector<std::string> screen;
  };
  // The source is two rows: "abcdef" over "ghijkl".
  const Case cases[] = {
      {"inside", {6, 2}, {0, 0}, {1, 0, 3, 1}, {1, 0, 3, 1},
       {"write 1,0 'abc'", "write 1,1 'ghi'"}, {" abc", " ghi", ""}},
      {"past the right edge", {6, 2}, {0, 0}, {2, 2, 7, 2}, {2, 2, 4, 2},
       {"write 2,2 'abc'"}, {"", "", "  abc"}},
      {"left of the buffer", {6, 2}, {0, 0}, {-2, 0, 1, 0}, {0, 0, 1, 0},
       {"write 0,0 'cd'"}, {"cd", "", ""}},
      {"larger than the source from its origin", {6, 2}, {4, 1}, {0, 0, 4, 2}, {0, 0, 1, 0},
       {"write 0,0 'kl'"}, {"kl", "", ""}},
      {"entirely outside", {6, 2}, {0, 0}, {5, 3, 8, 3}, {5, 3, 4, 2}, {}, {"", "", ""}},
  };
  const std::vector<win::CHAR_INFO> source = Cells(u"abcdefghijkl");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPlatform console(5, 3);
    win::SMALL_RECT region = c.target;
    EXPECT_TRUE(
        console.WriteConsoleOutputW(kOut, source.data(), c.source_size, c.source_origin, &region));
    EXPECT_EQ(region.Left, c.written.Left);
    EXPECT_EQ(region.Top, c.written.Top);
    EXPECT_EQ(region.Right, c.written.Right);
    EXPECT_EQ(region.Bottom, c.written.Bottom);
    EXPECT_EQ(console.transcript, c.transcript);
    EXPECT_EQ(console.Screen(), c.screen);
    EXPECT_EQ(console.cursor().X, 0);
    EXPECT_EQ(console.cursor().Y, 0);
  }
}

// Overlapping moves must act as if the block were read before anything is stored: 'f' at 1,1 still
// reaches 2,2, and 'a' takes its place there instead of the fill. Under the clip, row 0 keeps
// "abcd" because "efgh" would land outside, and row 3 keeps "mnop" because the fill may not reach
// it either.
TEST(SimulatedConsole, ScrollMovesARectangleFillsWhatItLeftAndKeepsOutsideTheClip) {
  struct Case {
    const char* name;
    win::SMALL_RECT scroll;
    // Chooses between a clip and a null pointer. The zeros of an unused clip cannot mean "no
    // clip", since with inclusive edges they name the single cell 0,0.
    bool clipped;
    win::SMALL_RECT clip;
    win::COORD destination;
    std::vector<std::string> screen;
  };
  const Case cases[] = {
      {"whole rows up by one", {0, 1, 3, 3}, false, {}, {0, 0}, {"efgh", "ijkl", "mnop", "...."}},
      {"a block right and down, overlapping", {0, 0, 1, 1}, false, {}, {1, 1},
       {"..cd", ".abh", "iefl", "mnop"}},
      {"a block partly off the bottom", {0, 0, 1, 1}, false, {}, {2, 3},
       {"..cd", "..gh", "ijkl", "mnab"}},
      {"clipped to rows 1 and 2", {0, 1, 3, 3}, true, {0, 1, 3, 2}, {0, 0},
       {"abcd", "ijkl", "mnop", "mnop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPlatform console(4, 4);
    const std::vector<win::CHAR_INFO> start = Cells(u"abcdefghijklmnop");
    win::SMALL_RECT all{0, 0, 3, 3};
    console.WriteConsoleOutputW(kOut, start.data(), {4, 4}, {0, 0}, &all);
    const win::CHAR_INFO fill{u'.', 0x4F};
    EXPECT_TRUE(console.ScrollConsoleScreenBufferW(kOut, &c.scroll, c.clipped ? &c.clip : nullptr,
                                                   c.destination, &fill));
    EXPECT_EQ(console.Screen(), c.screen);
  }
  // A console without the setup write, so that its transcript holds the scroll alone, as
  // left,top-right,bottom and the destination.
  SimulatedPlatform console(4, 4);
  const win::SMALL_RECT rows{0, 1, 3, 3};
  const win::CHAR_INFO fill{u' ', 0x07};
  console.ScrollConsoleScreenBufferW(kOut, &rows, nullptr, {0, 0}, &fill);
  EXPECT_EQ(console.transcript, std::vector<std::string>{"scroll 0,1-3,3 to 0,0"});
}

TEST(SimulatedConsole, ScreenCallsWorkOnlyOnConsoleScreensAndTheCursorStaysInTheBuffer) {
  SimulatedPlatform console(10, 5, "1252", 0x1E);
  console.stdout_is_console = false;
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  EXPECT_FALSE(console.GetConsoleScreenBufferInfo(kOut, &info));
  EXPECT_FALSE(console.GetConsoleScreenBufferInfo(SimulatedPlatform::kStdInput, &info));
  // Position 1,1 lies inside the buffer, so only the redirected handle can be the reason for the
  // refusal.
  EXPECT_FALSE(console.SetConsoleCursorPosition(kOut, {1, 1}));

  constexpr win::HANDLE err = SimulatedPlatform::kStdError;
  ASSERT_TRUE(console.GetConsoleScreenBufferInfo(err, &info));
  EXPECT_EQ(info.dwSize.X, 10);
  EXPECT_EQ(info.dwSize.Y, 5);
  EXPECT_EQ(info.wAttributes, 0x1E);

  // Valid columns are 0 to 9 and valid rows 0 to 4; the size itself is already outside.
  for (win::COORD outside : {win::COORD{10, 0}, win::COORD{0, 5}, win::COORD{-1, 2}}) {
    EXPECT_FALSE(console.SetConsoleCursorPosition(err, outside));
  }
  EXPECT_TRUE(console.SetConsoleCursorPosition(err, {9, 4}));
  // One entry only: the refused moves above leave no trace.
  EXPECT_EQ(console.transcript, std::vector<std::string>{"cursor 9,4"});

  // Lets one call through, then fails one: of the three calls below, just the middle one is
  // refused.
  console.FailCall("GetConsoleScreenBufferInfo", win::ERROR_INVALID_HANDLE, 1, 1);
  EXPECT_TRUE(console.GetConsoleScreenBufferInfo(err, &info));
  EXPECT_FALSE(console.GetConsoleScreenBufferInfo(err, &info));
  EXPECT_TRUE(console.GetConsoleScreenBufferInfo(err, &info));
  EXPECT_EQ(info.dwCursorPosition.X, 9);
  EXPECT_EQ(info.dwCursorPosition.Y, 4);
}

TEST(SimulatedConsole, ModesAreKeptOnlyForConsoleHandles) {
  SimulatedPlatform console;
  console.stdin_is_console = false;
  console.stderr_is_console = false;
  win::DWORD mode = 0;
  EXPECT_FALSE(console.SetConsoleMode(SimulatedPlatform::kStdInput, 0));
  EXPECT_FALSE(console.SetConsoleMode(SimulatedPlatform::kStdError, 3));
  EXPECT_FALSE(console.GetConsoleMode(SimulatedPlatform::kStdInput, &mode));
  EXPECT_TRUE(console.SetConsoleMode(SimulatedPlatform::kConsoleInput, 0));
  EXPECT_TRUE(console.SetConsoleMode(kOut, 3));
  // Comparing the whole map shows that the refused calls stored nothing, and that a mode of 0
  // counts as a kept entry.
  EXPECT_EQ(console.modes, (std::map<win::HANDLE, win::DWORD>{
                               {SimulatedPlatform::kConsoleInput, 0}, {kOut, 3}}));
  ASSERT_TRUE(console.GetConsoleMode(SimulatedPlatform::kConsoleInput, &mode));
  EXPECT_EQ(mode, 0u);
}

}  // namespace

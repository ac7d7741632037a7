/*
 * Tests text output, cursor placement, the control handler and set-up against a simulated platform
 * instead of a real console. The output tests start from a known cursor, run writes and new lines,
 * and compare the simulator's transcript with exact lines, along with the cells, the cursor or the
 * flag for a scroll still owed. The set-up test puts a logging layer between the system and the
 * simulator, which lists the calls of interest in order and passes nearly all of them on. It lets
 * set-up choose the output handle; the other tests that use a console store the handle directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/simulated/simulated_platform.h"
#include "support/console.h"
#include "support/system.h"

namespace {

using sim::SimulatedPlatform;

// A console of the given size with the cursor at (x, y), already chosen as
// the output screen buffer.
struct Console {
  // The system is built on the simulator, so sim must stay declared before system: members are
  // initialised in declaration order and destroyed in reverse.
  Console(int width, int height, int x, int y, win::WORD attribute = 0x07)
      : sim(width, height, "1252", attribute), system(sim) {
    // Placing the cursor this way adds no transcript line, so an expected transcript begins with
    // the first call the code under test makes.
    sim.SetCursor(x, y);
    // Storing the handle here stands in for ConsoleSetUp, which these tests don't run, so none of
    // its calls can appear in a transcript.
    system.console.ConsoleOutputHandle = SimulatedPlatform::kStdOutput;
  }
  SimulatedPlatform sim;
  System system;
};

// In a list of output steps, a new line; every other entry is written.
constexpr const char16_t* kNewLine = nullptr;

// Plays the steps in order on one system, so state such as an owed scroll carries over from one
// step to the next.
void RunSteps(System& system, const std::vector<const char16_t*>& steps) {
  for (const char16_t* step : steps) {
    // This compares pointers, not text: u"" is not null, so an empty string still reaches
    // ConsoleWrite, as the empty-text cases need.
    if (step == kNewLine)
      ConsoleNewLine(system);
    else
      ConsoleWrite(system, step);
  }
}

// One row of the output table: the buffer size and starting cursor, the steps to run, and the
// state expected after the last step.
struct OutputCase {
  const char* name;
  int width, height, x, y;
  std::vector<const char16_t*> steps;
  // The expected calls in order: "write x,y 'text'" gives the first cell, "cursor x,y" the new
  // position, and "scroll left,top-right,bottom to x,y" the block moved and where its top left
  // corner lands. Positions count from 0.
  std::vector<std::string> transcript;
  // One string per row from the top, with trailing blanks left off, so an untouched row is "".
  std::vector<std::string> screen;
  int end_x, end_y;
  // Whether a scroll is still owed, which happens when text has filled the very last cell and
  // nothing has yet needed the next row.
  bool pending;
};

// Filling the last cell must not scroll at once; the next non-empty write or new line pays for it.
// With width 10 and 25 letters from 5,2, the rows take 5, 10 and 10: two scrolls happen between
// them, and a third stays owed because the last row ends exactly at the edge.
TEST(ConsoleOutput, WrapsAndScrollsAsTheTranscriptsShow) {
  // A write moves the cursor once, after its last piece, however many rows it covers. Four letters
  // from 6,0 end at column 10, which becomes 0,1, so a new line then goes on to 0,2 and leaves row
  // 1 empty. On the last row the same text followed by a new line scrolls twice: once for the owed
  // scroll and once for the new line itself.
  const std::vector<OutputCase> cases = {
      {"fits on the row", 10, 3, 2, 1, {u"abc"},
       {"write 2,1 'abc'", "cursor 5,1"},
       {"", "  abc", ""}, 5, 1, false},
      {"ends at the right edge of a middle row, then a new line leaves an empty row",
       10, 3, 6, 0, {u"abcd", kNewLine},
       {"write 6,0 'abcd'", "cursor 0,1", "cursor 0,2"},
       {"      abcd", "", ""}, 0, 2, false},
      {"fills the last cell: no scroll yet, cursor over the row's start", 10, 3, 6, 2,
       {u"abcd"},
       {"write 6,2 'abcd'", "cursor 0,2"},
       {"", "", "      abcd"}, 0, 2, true},
      {"fills the last cell, then a write scrolls first", 10, 3, 6, 2, {u"abcd", u"xy"},
       {"write 6,2 'abcd'", "cursor 0,2", "scroll 0,1-9,2 to 0,0", "write 0,2 'xy'",
        "cursor 2,2"},
       {"", "      abcd", "xy"}, 2, 2, false},
      {"fills the last cell, then a new line scrolls twice", 10, 3, 6, 2, {u"abcd", kNewLine},
       {"write 6,2 'abcd'", "cursor 0,2", "scroll 0,1-9,2 to 0,0", "scroll 0,1-9,2 to 0,0",
        "cursor 0,2"},
       {"      abcd", "", ""}, 0, 2, false},
      {"fills the last cell, then empty text leaves the scroll owed", 10, 3, 6, 2,
       {u"abcd", u""},
       {"write 6,2 'abcd'", "cursor 0,2"},
       {"", "", "      abcd"}, 0, 2, true},
      {"empty text on its own makes no call", 10, 3, 4, 1, {u""}, {}, {"", "", ""}, 4, 1, false},
      {"longer than a row continues at column 0", 10, 3, 7, 0, {u"abcdefghijklmno"},
       {"write 7,0 'abc'", "write 0,1 'defghijklm'", "write 0,2 'no'", "cursor 2,2"},
       {"       abc", "defghijklm", "no"}, 2, 2, false},
      {"on the last row each further row costs one scroll", 10, 3, 5, 2,
       {u"abcdefghijklmnopqrstuvwxy"},
       {"write 5,2 'abcde'", "scroll 0,1-9,2 to 0,0", "write 0,2 'fghijklmno'",
        "scroll 0,1-9,2 to 0,0", "write 0,2 'pqrstuvwxy'", "cursor 0,2"},
       {"     abcde", "fghijklmno", "pqrstuvwxy"}, 0, 2, true},
      {"a new line on the last row scrolls once and loses the top row", 10, 3, 0, 0,
       {u"top", kNewLine, u"mid", kNewLine, u"bot", kNewLine},
       {"write 0,0 'top'", "cursor 3,0", "cursor 0,1", "write 0,1 'mid'", "cursor 3,1",
        "cursor 0,2", "write 0,2 'bot'", "cursor 3,2", "scroll 0,1-9,2 to 0,0", "cursor 0,2"},
       {"mid", "bot", ""}, 0, 2, false},
      {"control codes take one cell each and do nothing", 10, 3, 0, 0, {u"a\r\n\tb\a\bc"},
       {"write 0,0 'a\r\n\tb\a\bc'", "cursor 8,0"},
       {"a\r\n\tb\a\bc", "", ""}, 8, 0, false},
      {"each half of a surrogate pair takes a cell", 10, 3, 0, 0, {u"\U0001F600!"},
       {"write 0,0 '\xF0\x9F\x98\x80!'", "cursor 3,0"},
       {"\xF0\x9F\x98\x80!", "", ""}, 3, 0, false},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new console for each case keeps the transcript, screen and owed scroll of one case out of
    // the next.
    Console console(c.width, c.height, c.x, c.y);
    RunSteps(console.system, c.steps);
    // The whole list is compared, so an extra or reordered call fails even when the final screen
    // is right.
    EXPECT_EQ(console.sim.transcript, c.transcript);
    EXPECT_EQ(console.sim.Screen(), c.screen);
    EXPECT_EQ(console.sim.cursor().X, c.end_x);
    EXPECT_EQ(console.sim.cursor().Y, c.end_y);
    // The cursor alone can't show this: it stands at 0,2 both after the last cell is filled and
    // after a new line on the last row, but only the first owes a scroll.
    EXPECT_EQ(console.system.console.ScrollPending, c.pending);
    // The control code case writes \a, which must land in a cell as a character and not sound the
    // bell.
    EXPECT_EQ(console.sim.beeps, 0);
  }
}

// The console starts with colours of its own, so cells that merely inherit them can be told from
// cells the output code has coloured.
TEST(ConsoleOutput, CellsAndScrolledRowsAreLightGreyOnBlackWhateverTheConsoleColours) {
  constexpr win::WORD kYellowOnBlue = 0x1E;
  Console console(10, 3, 0, 2, kYellowOnBlue);
  // The cursor is on the last of three rows, so the new line that follows has to scroll and
  // uncover a blank row.
  ConsoleWrite(console.system, u"ab");
  ConsoleNewLine(console.system);

  // "ab" has moved up to row 1; the rest of that row is the console's own.
  EXPECT_EQ(console.sim.Cell(0, 1).UnicodeChar, u'a');
  EXPECT_EQ(console.sim.Cell(0, 1).Attributes, 0x07);
  EXPECT_EQ(console.sim.Cell(1, 1).Attributes, 0x07);
  // Column 2 was never written. Its colours moved up with the row, which shows that a write
  // colours just the cells it fills.
  EXPECT_EQ(console.sim.Cell(2, 1).Attributes, kYellowOnBlue);
  // The uncovered row must be blank in the output colours across its full width, not in the
  // console's own.
  for (int x = 0; x < 10; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(console.sim.Cell(x, 2).UnicodeChar, u' ');
    EXPECT_EQ(console.sim.Cell(x, 2).Attributes, 0x07);
  }
}

// Write lines with the text replaced by its length.
std::vector<std::string> Chunks(const std::vector<std::string>& transcript) {
  std::vector<std::string> out;
  for (const std::string& line : transcript) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Scroll and cursor lines are kept as they are.
    if (line.rfind("write ", 0) != 0) {
      out.push_back(line);
      continue;
    }
    // The coordinates contain no quote, so the first one found opens the text, even if the text
    // holds quotes itself.
    std::size_t quote = line.find('\'');
    // Taking off 2 removes the opening and closing quotes. In "write 0,2 'no'" the quote is at 10
    // and the size is 14, so the result is "write 0,2 2". The length is in bytes, which equals the
    // number of cells only for ASCII text like that used here.
    out.push_back(line.substr(0, quote) + std::to_string(line.size() - quote - 2));
  }
  return out;
}

// From column 10 of a 300-wide row, 290 cells are left and go out as 255 and 35. The next row
// takes 300 as 255 and 45, and the last 10 units start row 2, which adds up to 600.
TEST(ConsoleOutput, RowsWiderThan255AreFilledInChunksOfConsecutiveCells) {
  Console console(300, 3, 10, 0);
  std::u16string text;
  // The letters repeat every 26 units, and neither 255 nor 300 is a multiple of 26, so a chunk
  // taken from the start of the previous chunk or row would show up as wrong letters.
  for (int i = 0; i < 600; ++i) text += static_cast<char16_t>(u'A' + i % 26);
  ConsoleWrite(console.system, text);

  EXPECT_EQ(Chunks(console.sim.transcript),
            (std::vector<std::string>{"write 10,0 255", "write 265,0 35", "write 0,1 255",
                                      "write 255,1 45", "write 0,2 10", "cursor 10,2"}));
  for (int i = 0; i < 600; ++i) {
    // Counts cells row by row from the top left. Unit 290 is cell 300, which is column 0 of row 1.
    int cell = 10 + i;
    // ASSERT stops at the first wrong cell, so one misplaced chunk doesn't report hundreds of
    // failures.
    ASSERT_EQ(console.sim.Cell(cell % 300, cell / 300).UnicodeChar, text[i]) << "code unit " << i;
  }
}

// The buffer has 300 rows but the window shows 25. Row 24 is the window's bottom yet not the
// buffer's last row, so a new line there must move the cursor without scrolling the buffer.
TEST(ConsoleOutput, WrappingAndScrollingFollowTheBufferNotTheWindow) {
  Console console(80, 300, 0, 24);
  // The fields are left, top, right and bottom, all inclusive, so this shows rows 0 to 24.
  console.sim.window = {0, 0, 79, 24};
  ConsoleWrite(console.system, u"x");
  ConsoleNewLine(console.system);
  EXPECT_EQ(console.sim.transcript,
            (std::vector<std::string>{"write 0,24 'x'", "cursor 1,24", "cursor 0,25"}));
  // The window has slid down one row to keep the cursor at 0,25 in view, with no scroll call in
  // the transcript.
  EXPECT_EQ(console.sim.window.Top, 1);
  EXPECT_EQ(console.sim.window.Bottom, 25);

  // Clearing lets the second half be compared by itself.
  console.sim.transcript.clear();
  // Two cells remain before the end of the buffer, so "ab" fills them and "c" forces a real scroll
  // of all 300 rows.
  console.sim.SetCursor(78, 299);
  ConsoleWrite(console.system, u"abc");
  EXPECT_EQ(console.sim.transcript,
            (std::vector<std::string>{"write 78,299 'ab'", "scroll 0,1-79,299 to 0,0",
                                      "write 0,299 'c'", "cursor 1,299"}));
  // The scroll moved "ab" up from row 299 to 298, still in its last two columns.
  EXPECT_EQ(console.sim.RowText(298), std::string(78, ' ') + "ab");
  EXPECT_EQ(console.sim.window.Bottom, 299);
}

// Column and row are judged separately: one outside the buffer keeps the cursor's present value
// while the other still applies. From 3,2 in a 10 by 4 buffer, column 11 with row 2 gives 3,1, and
// column 5 with row 5 gives 4,2.
TEST(ConsoleOutput, SetCursorIsOneBasedAndKeepsTheCursorsOwnForValuesOutside) {
  struct Case {
    int column, row;
    const char* placed;
  };
  const Case cases[] = {
      {1, 1, "cursor 0,0"},  {10, 4, "cursor 9,3"}, {0, 1, "cursor 3,0"}, {11, 2, "cursor 3,1"},
      {5, 0, "cursor 4,2"},  {5, 5, "cursor 4,2"},  {-1, -1, "cursor 3,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
    Console console(10, 4, 3, 2);
    // Set beforehand to prove that placing the cursor cancels an owed scroll, even when both
    // values are outside and the position doesn't change.
    console.system.console.ScrollPending = true;
    ConsoleSetCursor(console.system, c.column, c.row);
    // Exactly one cursor call is expected, including for -1,-1, where it repeats the current
    // position.
    EXPECT_EQ(console.sim.transcript, std::vector<std::string>{c.placed});
    EXPECT_FALSE(console.system.console.ScrollPending);
  }
}

// Windows stops at the first handler that returns TRUE; FALSE hands the event to the next handler,
// in the end the default one. The function needs no system, so it is called directly.
TEST(ConsoleControl, HandlesBreakCloseAndCtrlCButPassesLogOffAndShutDownOn) {
  const std::pair<win::DWORD, win::BOOL> cases[] = {
      {win::CTRL_C_EVENT, win::TRUE},         {win::CTRL_BREAK_EVENT, win::TRUE},
      {win::CTRL_CLOSE_EVENT, win::TRUE},     {win::CTRL_LOGOFF_EVENT, win::FALSE},
      {win::CTRL_SHUTDOWN_EVENT, win::FALSE},
  };
  for (const auto& [event, handled] : cases)
    EXPECT_EQ(ConsoleControlHandler(event), handled) << event;
}

// Passes everything on to a simulated platform and lists, in order, the
// calls console set-up makes with their arguments. Opening "CONIN$" gives
// `console_input` back.
class SetUpLog final : public win::Platform {
 public:
  // Keeps a reference to the simulator, which must therefore outlive this object.
  SetUpLog(SimulatedPlatform& sim, win::HANDLE console_input) : sim_(sim), conin_(console_input) {}
  // One line per logged call, in order. Each is added before the call is passed on, so calls that
  // then fail are listed too.
  std::vector<std::string> calls;

  win::HANDLE GetStdHandle(win::DWORD which) override {
    // The standard handle numbers are small negatives held in an unsigned type; the cast makes the
    // log read -12 and not 4294967284.
    calls.push_back("GetStdHandle " + std::to_string(static_cast<std::int32_t>(which)));
    return sim_.GetStdHandle(which);
  }
  // The one logged call that isn't passed on: whatever the name, it returns the handle given to
  // the constructor, so a case decides whether the open succeeds.
  win::HANDLE CreateFileW(const win::WCHAR* name, win::DWORD access, win::DWORD share,
                          win::SECURITY_ATTRIBUTES* security, win::DWORD disposition,
                          win::DWORD flags, win::HANDLE template_file) override {
    std::string line = "CreateFileW ";
    // Narrowing each unit to char keeps the name intact only while it is ASCII, as "CONIN$" is.
    for (const win::WCHAR* p = name; *p != 0; ++p) line += static_cast<char>(*p);
    char numbers[64];
    // Access, share and flags print in hex, the disposition and template in decimal. "80000000 1
    // null 3 0 0" is therefore access, share, security, disposition, flags and template.
    std::snprintf(numbers, sizeof numbers, " %X %X %s %u %X %ld", access, share,
                  security == nullptr ? "null" : "given", disposition, flags,
                  static_cast<long>(template_file));
    calls.push_back(line + numbers);
    return conin_;
  }
  win::BOOL GetConsoleMode(win::HANDLE console, win::DWORD* mode) override {
    calls.push_back("GetConsoleMode " + std::to_string(console));
    return sim_.GetConsoleMode(console, mode);
  }
  win::BOOL SetConsoleMode(win::HANDLE console, win::DWORD mode) override {
    calls.push_back("SetConsoleMode " + std::to_string(console) + " " + std::to_string(mode));
    return sim_.SetConsoleMode(console, mode);
  }
  win::BOOL SetConsoleCtrlHandler(win::PHANDLER_ROUTINE routine, win::BOOL add) override {
    // The routine itself isn't logged; the test checks it through the simulator's list of
    // handlers.
    calls.push_back(std::string("SetConsoleCtrlHandler ") + (add ? "add" : "remove"));
    return sim_.SetConsoleCtrlHandler(routine, add);
  }
  win::BOOL GetConsoleCursorInfo(win::HANDLE output, win::CONSOLE_CURSOR_INFO* info) override {
    calls.push_back("GetConsoleCursorInfo " + std::to_string(output));
    return sim_.GetConsoleCursorInfo(output, info);
  }
  win::BOOL SetConsoleCursorInfo(win::HANDLE output,
                                 const win::CONSOLE_CURSOR_INFO* info) override {
    // Logs handle, size and visibility, so "101 10 1" means a visible cursor of size 10 on handle
    // 101.
    calls.push_back("SetConsoleCursorInfo " + std::to_string(output) + " " +
                    std::to_string(info->dwSize) + " " + std::to_string(info->bVisible));
    return sim_.SetConsoleCursorInfo(output, info);
  }

  // Everything else goes straight through.
  win::BOOL GetConsoleScreenBufferInfo(win::HANDLE o, win::CONSOLE_SCREEN_BUFFER_INFO* i) override {
    return sim_.GetConsoleScreenBufferInfo(o, i);
  }
  win::BOOL WriteConsoleOutputW(win::HANDLE o, const win::CHAR_INFO* b, win::COORD s,
                                win::COORD c, win::SMALL_RECT* r) override {
    // Output calls stay out of the log; the test reads them from the simulator's transcript.
    return sim_.WriteConsoleOutputW(o, b, s, c, r);
  }
  win::BOOL ScrollConsoleScreenBufferW(win::HANDLE o, const win::SMALL_RECT* s,
                                       const win::SMALL_RECT* c, win::COORD d,
                                       const win::CHAR_INFO* f) override {
    return sim_.ScrollConsoleScreenBufferW(o, s, c, d, f);
  }
  win::BOOL SetConsoleCursorPosition(win::HANDLE o, win::COORD p) override {
    return sim_.SetConsoleCursorPosition(o, p);
  }
  win::BOOL PeekConsoleInputW(win::HANDLE h, win::INPUT_RECORD* r, win::DWORD n,
                              win::DWORD* c) override {
    return sim_.PeekConsoleInputW(h, r, n, c);
  }
  win::BOOL ReadConsoleInputW(win::HANDLE h, win::INPUT_RECORD* r, win::DWORD n,
                              win::DWORD* c) override {
    return sim_.ReadConsoleInputW(h, r, n, c);
  }
  void Sleep(win::DWORD ms) override { sim_.Sleep(ms); }
  win::ULONGLONG GetTickCount64() override { return sim_.GetTickCount64(); }
  win::DWORD GetFileType(win::HANDLE f) override { return sim_.GetFileType(f); }
  win::DWORD SetFilePointer(win::HANDLE f, win::LONG d, win::LONG* h, win::DWORD m) override {
    return sim_.SetFilePointer(f, d, h, m);
  }
  win::BOOL ReadFile(win::HANDLE f, void* b, win::DWORD n, win::DWORD* d, void* o) override {
    return sim_.ReadFile(f, b, n, d, o);
  }
  win::BOOL WriteFile(win::HANDLE f, const void* b, win::DWORD n, win::DWORD* d,
                      void* o) override {
    return sim_.WriteFile(f, b, n, d, o);
  }
  win::BOOL SetEndOfFile(win::HANDLE f) override { return sim_.SetEndOfFile(f); }
  win::BOOL GetFileInformationByHandle(win::HANDLE f,
                                       win::BY_HANDLE_FILE_INFORMATION* i) override {
    return sim_.GetFileInformationByHandle(f, i);
  }
  win::BOOL CloseHandle(win::HANDLE h) override { return sim_.CloseHandle(h); }
  win::UINT SetErrorMode(win::UINT m) override { return sim_.SetErrorMode(m); }
  void SetLastError(win::DWORD e) override { sim_.SetLastError(e); }
  win::DWORD GetLastError() override { return sim_.GetLastError(); }
  win::HANDLE FindFirstFileW(const win::WCHAR* n, win::WIN32_FIND_DATAW* f) override {
    return sim_.FindFirstFileW(n, f);
  }
  win::BOOL FindClose(win::HANDLE s) override { return sim_.FindClose(s); }
  win::HANDLE CreateReplacementFile(const win::WCHAR* d, win::HANDLE model,
                                    win::HANDLE* replaced) override {
    return sim_.CreateReplacementFile(d, model, replaced);
  }
  win::BOOL CommitReplacementFile(win::HANDLE f, const win::WCHAR* d) override {
    return sim_.CommitReplacementFile(f, d);
  }
  bool WindowsNameRules() override { return sim_.WindowsNameRules(); }
  win::BOOL WritePlainLine(win::HANDLE o, const win::WCHAR* t, win::DWORD n) override {
    return sim_.WritePlainLine(o, t, n);
  }
  int MultiByteToWideChar(win::UINT cp, win::DWORD f, const win::CHAR* t, int n, win::WCHAR* w,
                          int wn) override {
    return sim_.MultiByteToWideChar(cp, f, t, n, w, wn);
  }
  int WideCharToMultiByte(win::UINT cp, win::DWORD f, const win::WCHAR* w, int n, win::CHAR* t,
                          int tn, const win::CHAR* d, win::BOOL* u) override {
    return sim_.WideCharToMultiByte(cp, f, w, n, t, tn, d, u);
  }
  win::DWORD CharUpperBuffW(win::WCHAR* t, win::DWORD n) override {
    return sim_.CharUpperBuffW(t, n);
  }
  win::BOOL GetCPInfo(win::UINT c, win::CPINFO* i) override { return sim_.GetCPInfo(c, i); }
  win::BOOL GetAnsiCharacterLengths(const win::CHAR* t, int n, win::BYTE* l) override {
    return sim_.GetAnsiCharacterLengths(t, n, l);
  }
  win::BOOL GetCPInfoExA(win::UINT c, win::DWORD f, win::CPINFOEXA* i) override {
    return sim_.GetCPInfoExA(c, f, i);
  }
  win::ULONGLONG CountAnsiInvalidBytes(win::AnsiPieces* p) override {
    return sim_.CountAnsiInvalidBytes(p);
  }
  win::AnsiPieces* OpenAnsiPieces() override { return sim_.OpenAnsiPieces(); }
  const win::WCHAR* ConvertAnsiPiece(win::AnsiPieces* p, const win::CHAR* t, int n, win::BOOL l,
                                     int* u) override {
    return sim_.ConvertAnsiPiece(p, t, n, l, u);
  }
  void CloseAnsiPieces(win::AnsiPieces* p) override { sim_.CloseAnsiPieces(p); }
  win::BOOL GetVersionExA(win::OSVERSIONINFOA* i) override { return sim_.GetVersionExA(i); }
  int MessageBoxA(win::HANDLE o, const win::CHAR* t, const win::CHAR* c, win::UINT y) override {
    return sim_.MessageBoxA(o, t, c, y);
  }
  const win::WCHAR* GetCommandLineW() override { return sim_.GetCommandLineW(); }
  win::BOOL MessageBeep(win::UINT t) override { return sim_.MessageBeep(t); }
  // Being noreturn, this relies on the simulator's ExitProcess not coming back; returning from
  // here would be undefined behaviour.
  [[noreturn]] void ExitProcess(win::UINT s) override { sim_.ExitProcess(s); }

 private:
  SimulatedPlatform& sim_;
  win::HANDLE conin_;
};

// One row of the set-up table: what the standard handles and cursor are like beforehand, then the
// calls and state expected afterwards.
struct SetUpCase {
  const char* name;
  bool stdin_console, stdout_console, stderr_console;
  // Zero also makes the cursor invisible.
  win::DWORD cursor_size;
  bool first_cursor_read_fails;
  win::HANDLE console_input;  // what opening "CONIN$" gives
  // The calls after the common start (three standard handles, "CONIN$",
  // the test of standard output).
  std::vector<std::string> calls;
  win::HANDLE output;
  // The modes in force at the end, by handle. A handle whose mode could not be set has no entry,
  // though the attempt still appears in calls.
  std::map<win::HANDLE, win::DWORD> modes;
  win::DWORD cursor_size_after;
  // True when text reaches a screen buffer, false when it comes out as plain lines.
  bool shows_text;
};

// If reading standard output's mode fails, set-up tries standard error and uses it whether or not
// that works. If the first cursor read fails or finds it invisible, a second read asks standard
// output, whichever buffer was chosen; only if that is no better is size 10 set on the chosen
// buffer.
TEST(ConsoleSetUp, ChoosesTheOutputSetsModesRegistersTheHandlerAndChecksTheCursor) {
  constexpr win::HANDLE in = SimulatedPlatform::kStdInput;
  constexpr win::HANDLE out = SimulatedPlatform::kStdOutput;
  constexpr win::HANDLE err = SimulatedPlatform::kStdError;
  const std::vector<SetUpCase> cases = {
      {"all three on the console", true, true, true, 25, false, 4242,
       {"SetConsoleMode 101 3", "SetConsoleMode 100 0", "SetConsoleCtrlHandler add",
        "GetConsoleCursorInfo 101"},
       out, {{out, 3}, {in, 0}}, 25, true},
      {"standard output redirected: standard error's buffer", true, false, true, 25, false, 4242,
       {"GetConsoleMode 102", "SetConsoleMode 102 3", "SetConsoleMode 100 0", "SetConsoleCtrlHandler add",
        "GetConsoleCursorInfo 102"},
       err, {{err, 3}, {in, 0}}, 25, true},
      {"standard input redirected: its mode cannot be set", false, true, true, 25, false, 4242,
       {"SetConsoleMode 101 3", "SetConsoleMode 100 0", "SetConsoleCtrlHandler add",
        "GetConsoleCursorInfo 101"},
       out, {{out, 3}}, 25, true},
      {"nothing on the console: plain lines on standard error, the cursor set is tried", false,
       false, false, 25, false, win::INVALID_HANDLE_VALUE,
       {"GetConsoleMode 102", "SetConsoleMode 102 3", "SetConsoleMode 100 0", "SetConsoleCtrlHandler add",
        "GetConsoleCursorInfo 102", "GetConsoleCursorInfo 101", "SetConsoleCursorInfo 102 10 1"},
       err, {}, 25, false},
      {"an invisible cursor is given size 10", true, true, true, 0, false, 4242,
       {"SetConsoleMode 101 3", "SetConsoleMode 100 0", "SetConsoleCtrlHandler add",
        "GetConsoleCursorInfo 101", "GetConsoleCursorInfo 101", "SetConsoleCursorInfo 101 10 1"},
       out, {{out, 3}, {in, 0}}, 10, true},
      {"an invisible cursor on standard error's buffer", true, false, true, 0, false, 4242,
       {"GetConsoleMode 102", "SetConsoleMode 102 3", "SetConsoleMode 100 0", "SetConsoleCtrlHandler add",
        "GetConsoleCursorInfo 102", "GetConsoleCursorInfo 101", "SetConsoleCursorInfo 102 10 1"},
       err, {{err, 3}, {in, 0}}, 10, true},
      {"a failed first cursor read, a good second one: left alone", true, true, true, 25, true,
       4242,
       {"SetConsoleMode 101 3", "SetConsoleMode 100 0", "SetConsoleCtrlHandler add",
        "GetConsoleCursorInfo 101", "GetConsoleCursorInfo 101"},
       out, {{out, 3}, {in, 0}}, 25, true},
  };
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPlatform sim(10, 3);
    sim.stdin_is_console = c.stdin_console;
    sim.stdout_is_console = c.stdout_console;
    sim.stderr_is_console = c.stderr_console;
    sim.cursor_info = {c.cursor_size, c.cursor_size != 0 ? win::TRUE : win::FALSE};
    // Only the first read fails. The second then finds a visible cursor, so the expected list ends
    // without a SetConsoleCursorInfo.
    if (c.first_cursor_read_fails)
      sim.FailCall("GetConsoleCursorInfo", win::ERROR_INVALID_HANDLE, 0, 1);
    // The system talks to the log and the log to the simulator, so calls are recorded and still
    // take effect. The simulator is declared first and so outlives both.
    SetUpLog log(sim, c.console_input);
    System system(log);
    ConsoleSetUp(system);

    std::vector<std::string> calls = {"GetStdHandle -12", "GetStdHandle -10", "GetStdHandle -11",
                                      "CreateFileW CONIN$ 80000000 1 null 3 0 0",
                                      "GetConsoleMode 101"};
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    // Compares order as well as content, so an added, dropped or moved set-up call fails here.
    EXPECT_EQ(log.calls, calls);
    EXPECT_EQ(system.console.ConsoleOutputHandle, c.output);
    EXPECT_EQ(system.console.ConsoleInputHandle, c.console_input);
    EXPECT_EQ(sim.modes, c.modes);
    // Exactly one handler may be registered.
    EXPECT_EQ(sim.control_handlers, std::vector<win::PHANDLER_ROUTINE>{&ConsoleControlHandler});
    // With nothing on the console the size stays 25: the attempt to set 10 is logged but changes
    // nothing.
    EXPECT_EQ(sim.cursor_info.dwSize, c.cursor_size_after);

    // Output goes to the chosen buffer, or as one plain line to standard
    // error, whole only once the line ends.
    std::vector<std::string> before = sim.transcript;
    // The line is written in two parts to tell the modes apart: a screen buffer gets a write for
    // each part, while plain output joins them and sends 'hi' once at the new line.
    ConsoleWrite(system, u"h");
    ConsoleWrite(system, u"i");
    ConsoleNewLine(system);
    // Starting from what set-up itself left in the transcript means only the output that follows
    // is being tested.
    std::vector<std::string> expected = before;
    if (c.shows_text)
      expected.insert(expected.end(),
                      {"write 0,0 'h'", "cursor 1,0", "write 1,0 'i'", "cursor 2,0", "cursor 0,1"});
    else
      expected.push_back("plain 'hi'");
    EXPECT_EQ(sim.transcript, expected);
    EXPECT_EQ(system.console.PlainLines, !c.shows_text);
    // In plain mode nothing may reach the simulated screen.
    EXPECT_EQ(sim.RowText(0), c.shows_text ? "hi" : "");
  }
}

}  // namespace

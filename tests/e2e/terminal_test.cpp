// The console layer on a real terminal: the driver program makes the
// platform calls, libvterm shows what a user would see.
#include <signal.h>
#include <termios.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "pty_harness.h"

namespace e2e {
namespace {

// Passes a list of commands to the console driver, lets it carry them out in a 20 by 5
// pseudo-terminal and checks what is left: cells, cursor, colours, bells, redirected files and
// terminal settings. Tests complete the options before PtyRun starts the driver. Those that
// signal, type or resize first wait for the text "ready", and where settings matter also for echo
// to go off, so that the action meets the driver in the intended state. Settings are then compared
// with those saved before the start.
constexpr int kColumns = 20;
constexpr int kRows = 5;

RunOptions Driver(std::vector<std::string> commands) {
  RunOptions options;
  options.argv = Argv(WEXLOR_CONSOLE_DRIVER, std::move(commands));
  options.columns = kColumns;
  options.rows = kRows;
  return options;
}

// Looks in the raw bytes for a sequence ending in m, such as ESC[37;40m. Cursor moves and erasures
// end in other letters and do not match.
bool HasColourSequence(const std::string& bytes) {
  return std::regex_search(bytes, std::regex("\x1b\\[[0-9;]*m"));
}

// The rows list needs an entry for each of the five rows, empty ones included, because the whole
// vector is compared. In scrollback, one empty string means that a blank row scrolled off, while
// an empty list means that nothing did.
struct ScreenCase {
  const char* name;
  std::string before;  // on the screen before the driver starts
  std::vector<std::string> commands;
  std::vector<std::string> rows;  // the whole screen afterwards
  int cursor_row;
  int cursor_col;
  std::vector<std::string> scrollback;
};

// Commands give the column first, the expected cursor gives the row first, and both count from
// zero. An "at" write leaves the cursor where it was. Each UTF-16 unit has its own column: of
// three wide characters written from column 16, the second belongs in column 17, which the first
// already covers, so only the first and third show. The narrow U+1D11E takes two units, so a blank
// follows it before y in column 2.
TEST(TerminalScreen, CellsLandWhereTheProgramPutsThem) {
  const std::string full_row = "abcdefghijklmnopqrst";
  const ScreenCase cases[] = {
      {"text at the cursor the terminal reported", "one\r\ntwo", {"text:abc", "info"},
       {"one", "twoabc20x5 6,1", "", "", ""}, 1, 14, {}},
      {"a write that fills a row exactly", "", {"cursor:0,1", "at:0,1:" + full_row},
       {"", full_row, "", "", ""}, 1, 0, {}},
      {"a write on the last row, then the scroll", "top\r\nsecond",
       {"at:0,4:bottom", "scroll", "at:0,4:new"},
       {"second", "", "", "bottom", "new"}, 1, 6, {"top"}},
      {"a full last row, then the scroll", "", {"at:0,4:" + full_row, "scroll"},
       {"", "", "", full_row, ""}, 0, 0, {""}},
      {"cursor moves, and one outside the screen is refused", "",
       {"cursor:5,2", "cursor:20,2", "cursor:5,5", "text:x"},
       {"", "", "     x", "", ""}, 2, 6, {}},
      {"double-width characters at the right edge", "top",
       {"at:16,4:\u65e5\u672c\u8a9e", "at:0,3:left"},
       {"top", "", "", "left", "                \u65e5\u8a9e"}, 0, 3, {}},
      {"a surrogate pair takes its two cells", "",
       {"at:0,0:\U0001F600x", "at:0,1:\U0001D11Ey"},
       {"\U0001F600x", "\U0001D11E y", "", "", ""}, 0, 0, {}},
      {"lone surrogates and a combining mark keep one cell each", "",
       {"at:0,0:\\uD800a\\uDC00b", "at:0,1:e\u0301x"},
       {"\uFFFDa\uFFFDb", "e \u0301x", "", "", ""}, 0, 0, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RunOptions options = Driver(test.commands);
    options.before = test.before;
    PtyRun run(options);
    ASSERT_EQ(run.error(), "");
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Rows(), test.rows) << run.Describe();
    EXPECT_EQ(run.CursorRow(), test.cursor_row);
    EXPECT_EQ(run.CursorCol(), test.cursor_col);
    // This separates a real scroll from a redraw: only rows pushed off the top by the terminal are
    // collected here.
    EXPECT_EQ(run.scrollback(), test.scrollback);
  }
}

// If obeyed, these sequences would clear the screen, set a title, ring the bell or reset the
// terminal. Instead each control code takes one cell: codes below 0x20 appear as U+2400 plus the
// code, so ESC (0x1b) is U+241B, DEL is U+2421, and codes from 0x80 to 0x9f become U+FFFD.
TEST(TerminalScreen, ControlCodesInTextAreShownNotObeyed) {
  RunOptions options =
      Driver({"cursor:2,1", "at:0,2:A\\e[2J\\e]0;title\\a\\a\\ecBXYZ",
              "at:0,3:\\u009b2J\\u0085\\u007f\\n\\r\\t\\b\\u0000"});
  options.before = "keep me";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.Row(0), "keep me");
  // The first 18 cells end with the c of the last sequence, which leaves room for B and X; Y and Z
  // are cut instead of wrapping to the next row.
  EXPECT_EQ(run.Row(2), "A\u241b[2J\u241b]0;title\u2407\u2407\u241bcBX") << "clipped at the edge";
  EXPECT_EQ(run.Row(3), "\uFFFD2J\uFFFD\u2421\u240a\u240d\u2409\u2408\u2400");
  EXPECT_TRUE(run.titles().empty());
  EXPECT_TRUE(run.bells().empty());
  // The position set by the first command survives both writes; an obeyed reset would have moved
  // the cursor home.
  EXPECT_EQ(run.CursorRow(), 1);
  EXPECT_EQ(run.CursorCol(), 2);
}

TEST(TerminalScreen, TextIsLightGreyOnBlackUnlessNoColour) {
  struct Case {
    const char* no_colour;  // null: not set
    int fg;
    int bg;
  };
  const Case cases[] = {{nullptr, 7, 0}, {"", 7, 0}, {"1", kDefault, kDefault}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.no_colour != nullptr ? test.no_colour : "NO_COLOR not set");
    RunOptions options = Driver({"at:2,4:abc", "scroll", "at:0,4:x"});
    if (test.no_colour != nullptr) options.Set("NO_COLOR", test.no_colour);
    PtyRun run(options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    // The text was written on row 4 and the scroll moved it up to row 3.
    ASSERT_EQ(run.Row(3), "  abc");
    // The first two cells hold scrolled text and the third the new x. The last two were never
    // written by a text command: they show that the row brought in by the scroll is filled with
    // the text's colours up to the right edge.
    for (auto [row, col] : {std::pair{3, 2}, {3, 4}, {4, 0}, {4, 1}, {4, kColumns - 1}}) {
      SCOPED_TRACE("row " + std::to_string(row) + " col " + std::to_string(col));
      EXPECT_EQ(run.CellAt(row, col).fg, test.fg);
      EXPECT_EQ(run.CellAt(row, col).bg, test.bg);
    }
    // Cells the program did not write keep the terminal's colours.
    EXPECT_EQ(run.CellAt(3, 0).bg, kDefault);
    EXPECT_EQ(run.CellAt(3, 5).bg, kDefault);
    // With colour off, the output must hold no colour sequence at all, not even one that would
    // leave the screen looking the same.
    EXPECT_EQ(HasColourSequence(run.output()), test.fg != kDefault);
  }
}

TEST(TerminalScreen, BeepRingsAfterWhatWasDrawnBeforeIt) {
  PtyRun run(Driver({"text:before", "beep", "text:after"}));
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  ASSERT_EQ(run.bells().size(), 1u);
  // The snapshot lacks "after", so the bell was sent in its place between the two texts and
  // neither overtook it.
  EXPECT_EQ(run.bells()[0], "before");
  EXPECT_EQ(run.Row(0), "beforeafter");
}

TEST(TerminalScreen, ShowCursorMakesAHiddenCursorVisible) {
  RunOptions options = Driver({"show-cursor"});
  // The cursor is hidden in advance; otherwise it would be visible from the start and the command
  // would prove nothing.
  options.before = "\x1b[?25l";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_TRUE(run.cursor_visible());
}

TEST(TerminalScreen, WithoutAnAnswerTheCursorStartsTheLastRow) {
  RunOptions options = Driver({"info"});
  options.before = "one\r\ntwo";
  options.controlling_terminal = false;  // the answer cannot be read
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  // The size is still found, but the position falls back to column 0 of the last row, row 4, and
  // the driver's line is written there, leaving the earlier text alone.
  EXPECT_EQ(run.Rows(), (std::vector<std::string>{"one", "two", "", "", "20x5 0,4"}));
}

TEST(TerminalScreen, AResizedTerminalGivesItsNewSize) {
  // The sleep leaves time for the resize to happen between the two outputs.
  RunOptions options = Driver({"text:ready", "sleep:1500", "info"});
  // Four line breaks put the cursor on the last of the five rows, so shrinking to three rows moves
  // "ready" from row 4 to row 2.
  options.before = "\r\n\r\n\r\n\r\n";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText("ready")) << run.Describe();
  run.Resize(12, 3);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  // The cursor was behind "ready" on the last row of five.
  EXPECT_EQ(run.Row(2), "ready12x3 5,") << run.Describe();
}

TEST(TerminalOutput, GoesToStandardErrorWhenStandardOutputIsRedirected) {
  TempDir dir;
  // Output is expected on whichever of the two streams is still the terminal. With both redirected
  // the text and the bell go nowhere, and the files stay empty in each case.
  struct Case {
    bool stdout_to_file;
    bool stderr_to_file;
    const char* screen;
    size_t bells;
  };
  const Case cases[] = {
      {true, false, "hello", 1},
      {false, true, "hello", 1},
      {true, true, "", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.stdout_to_file ? "stdout" : "") +
                 (test.stderr_to_file ? " stderr" : "") + " redirected");
    RunOptions options = Driver({"text:hello", "beep"});
    // The file is created or truncated at each start, so cases can share its name without seeing
    // each other's content.
    if (test.stdout_to_file) options.stdout_file = dir.File("out");
    if (test.stderr_to_file) options.stderr_file = dir.File("err");
    PtyRun run(options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Screen(), test.screen);
    EXPECT_EQ(run.bells().size(), test.bells);
    if (test.stdout_to_file) {
      EXPECT_EQ(dir.Read("out"), "");
    }
    if (test.stderr_to_file) {
      EXPECT_EQ(dir.Read("err"), "");
    }
  }
}

// An exit_code of -1 goes with a nonzero end_signal. With stdin_redirected the driver's standard
// input is /dev/null, and keys typed on the terminal must still reach it.
struct EndCase {
  const char* name;
  std::vector<std::string> commands;
  bool stdin_redirected;
  int signal;             // sent once the driver is ready; 0: none
  const char* keys;       // typed once the driver is ready
  int exit_code;          // -1: ended by a signal
  int end_signal;
};

// The cases that end by themselves sleep first, which gives the test time to see the changed
// settings before they are restored. The others sleep or wait for a key until a signal ends them.
TEST(TerminalModes, TheUsersSettingsComeBackOnEveryWayOut) {
  const EndCase cases[] = {
      {"normal exit", {"raw", "text:ready", "sleep:100", "exit:0"}, false, 0, "", 0, 0},
      {"fatal exit", {"raw", "text:ready", "sleep:100", "exit:255"}, false, 0, "", 255, 0},
      {"return from main", {"raw", "text:ready", "sleep:100", "return:3"}, false, 0, "", 3, 0},
      {"abort", {"raw", "text:ready", "sleep:100", "abort"}, false, 0, "", -1, SIGABRT},
      {"SIGTERM", {"raw", "ctrl", "text:ready", "sleep:5000"}, false, SIGTERM, "", -1, SIGTERM},
      {"SIGHUP, no routine", {"raw", "text:ready", "sleep:5000"}, false, SIGHUP, "", -1, SIGHUP},
      {"SIGINT declined", {"raw", "ctrl-decline", "text:ready", "sleep:5000"}, false, SIGINT, "",
       -1, SIGINT},
      {"SIGQUIT, no routine", {"raw", "text:ready", "sleep:5000"}, false, SIGQUIT, "", -1,
       SIGQUIT},
      {"SIGTERM while keys are read", {"text:ready", "key"}, true, SIGTERM, "", -1, SIGTERM},
      {"Ctrl+C typed while keys are read, no routine", {"text:ready", "key"}, true, 0, "\x03",
       -1, SIGINT},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RunOptions options = Driver(test.commands);
    if (test.stdin_redirected) options.stdin_file = "/dev/null";
    PtyRun run(options);
    ASSERT_TRUE(run.WaitForText("ready")) << run.Describe();
    // The settings did change, so that their coming back means something.
    ASSERT_TRUE(run.WaitUntil([&] { return !(run.Modes().c_lflag & ECHO); }));
    termios running = run.Modes();
    EXPECT_FALSE(running.c_lflag & (ECHO | ICANON));
    // Raw mode turns ISIG off, while key reading with redirected input keeps it on. That is why
    // the typed 0x03 in the last case arrives as SIGINT and not as a key.
    EXPECT_EQ(running.c_lflag & ISIG, test.stdin_redirected ? tcflag_t{ISIG} : 0);
    if (!test.stdin_redirected) {
      // With these off, Enter stays a carriage return and Ctrl+S and Ctrl+Q are ordinary input
      // instead of flow control.
      EXPECT_FALSE(running.c_iflag & (ICRNL | IXON));
    }
    if (test.signal != 0) run.Signal(test.signal);
    // Cases without keys pass an empty string, which types nothing.
    run.Send(test.keys);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), test.exit_code) << run.Describe();
    // The driver must really die from the signal after restoring the settings, so that its parent
    // sees the true cause and not an ordinary exit code.
    EXPECT_EQ(run.TermSignal(), test.end_signal);
    ExpectSettingsOf(run.Modes(), run.initial_modes());
  }
}

// With the "ctrl" routine in place these three signals do not end the driver. SIGTERM is left out
// because it ends the driver even then, as the table of the previous test expects.
TEST(TerminalModes, HandledControlEventsLetTheProgramCarryOn) {
  PtyRun run(Driver({"raw", "ctrl", "text:ready", "sleep:300", "text: after"}));
  ASSERT_TRUE(run.WaitForText("ready")) << run.Describe();
  for (int signal : {SIGINT, SIGQUIT, SIGHUP}) run.Signal(signal);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  // The second text is written only if the driver lived through its sleep and went on to the next
  // command.
  EXPECT_EQ(run.Row(0), "ready after");
  ExpectSettingsOf(run.Modes(), run.initial_modes());
}

TEST(TerminalModes, CtrlZRestoresAndContinuingReappliesKeyReading) {
  RunOptions options = Driver({"text:ready", "key"});
  options.stdin_file = "/dev/null";  // so that Ctrl+Z is a signal
  // The leading line break moves off the "ready" row, and the prompt leaves the cursor at column 2
  // of row 2.
  options.stop_message = "\r\nStopped\r\n$ ";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText("ready")) << run.Describe();
  // "ready" is written before key reading begins, so the text alone does not show that the
  // settings have changed yet.
  ASSERT_TRUE(run.WaitUntil([&] { return !(run.Modes().c_lflag & ECHO); }));
  run.Send("\x1a");
  ASSERT_TRUE(run.WaitForStop()) << run.Describe();
  // Checked while the driver is stopped: a shell that takes over now must find the user's own
  // settings.
  ExpectSettingsOf(run.Modes(), run.initial_modes());
  run.Continue();
  ASSERT_TRUE(run.WaitUntil([&] { return !(run.Modes().c_lflag & (ECHO | ICANON)); }))
      << "key reading not re-applied";
  run.Send("y");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  // The shell wrote on the screen meanwhile: output goes on where the
  // terminal's cursor is now.
  EXPECT_EQ(run.Screen(), "ready\nStopped\n$ key 79");
  ExpectSettingsOf(run.Modes(), run.initial_modes());
}

// A terminal in a legacy character set gets that set's bytes; what it
// cannot show becomes "?". The locale is built for the test, as few systems
// have one installed.
TEST(TerminalScreen, TextReachesTheTerminalInTheLocalesCharacterSet) {
  TempDir dir;
  std::string build = "localedef -i C -f ISO-8859-1 " + dir.File("C.ISO-8859-1") +
                      " >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build a Latin-1 locale";
  RunOptions options = Driver({"at:0,0:caf\u00e9 \u65e5\\u0001\U0001F600!"});
  // LOCPATH makes the C library look for the locale in the temporary folder, where it was just
  // built.
  options.Set("LOCPATH", dir.path()).Set("LC_ALL", "C.ISO-8859-1");
  // The harness must decode the driver's bytes in the same set, or the single byte for é would not
  // be read as that letter.
  options.charset = "ISO-8859-1";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  // The three question marks stand for the ideograph, the symbol that replaces the control code,
  // and the emoji. The emoji takes two cells, so a blank follows its mark and the exclamation mark
  // lands in column 9.
  EXPECT_EQ(run.Row(0), "caf\u00e9 ??? !");
}

}  // namespace
}  // namespace e2e

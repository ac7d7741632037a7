// The harness itself, on shell commands whose output is known: if these
// fail, no other end-to-end result can be trusted.
#include <signal.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "pty_harness.h"

namespace e2e {
namespace {

// Runs small /bin/sh scripts through PtyRun and compares the rendered screen, the end status or
// the terminal settings with results known in advance. Options are completed before the run object
// is built, because construction starts the program from them. The tests then wait before they
// look, since output reaches the screen while a wait pumps it. The 40 by 6 default keeps a scroll
// within reach of a few lines of text.
RunOptions Shell(const std::string& script, int columns = 40, int rows = 6) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.columns = columns;
  options.rows = rows;
  return options;
}

struct ScreenCase {
  const char* name;
  const char* script;
  std::function<void(const PtyRun&)> check;
};

// The position request comes after "abc", so the answer is ESC[1;4R, counted from one: six bytes,
// hence count=6. Canonical mode is off so that dd gets them without a newline, and echo is off so
// that the answer appears just once. In the foreground case, fields 5 and 8 of the stat line are
// the process group and the terminal's foreground group.
TEST(PtyHarness, RendersWhatTheProgramWrites) {
  const ScreenCase cases[] = {
      {"rows and cursor", "printf 'ab\\ncd'",
       [](const PtyRun& run) {
         EXPECT_EQ(run.Row(0), "ab");
         EXPECT_EQ(run.Row(1), "cd");
         // The terminal turns the newline into CR LF, so "cd" starts at column 0 and leaves the
         // cursor at column 2.
         EXPECT_EQ(run.CursorRow(), 1);
         EXPECT_EQ(run.CursorCol(), 2);
       }},
      {"colours", "printf '\\033[31;42mX\\033[0mY'",
       [](const PtyRun& run) {
         EXPECT_EQ(run.CellAt(0, 0).text, "X");
         // SGR 31 and 42 select palette entries 1 and 2; SGR 0 then returns Y to the defaults.
         EXPECT_EQ(run.CellAt(0, 0).fg, 1);
         EXPECT_EQ(run.CellAt(0, 0).bg, 2);
         EXPECT_EQ(run.CellAt(0, 1).fg, kDefault);
         EXPECT_EQ(run.CellAt(0, 1).bg, kDefault);
       }},
      {"wide character", "printf '\\346\\227\\245x'",
       [](const PtyRun& run) {
         EXPECT_EQ(run.Row(0), "\u65e5x");
         // The character covers columns 0 and 1, which puts x in column 2.
         EXPECT_EQ(run.CellAt(0, 0).width, 2);
         EXPECT_EQ(run.CellAt(0, 2).text, "x");
       }},
      {"bell with the screen at its moment", "printf 'one\\a two'",
       [](const PtyRun& run) {
         ASSERT_EQ(run.bells().size(), 1u);
         EXPECT_EQ(run.bells()[0], "one");
         EXPECT_EQ(run.Row(0), "one two");
       }},
      {"title", "printf '\\033]2;hello\\a'",
       [](const PtyRun& run) {
         ASSERT_EQ(run.titles().size(), 1u);
         EXPECT_EQ(run.titles()[0], "hello");
         // The BEL here ends the title sequence, so it must not count as a bell.
         EXPECT_TRUE(run.bells().empty());
       }},
      {"scroll-back", "printf 'a\\nb\\nc\\nd\\ne\\nf\\ng'",
       [](const PtyRun& run) {
         // Seven lines on six rows scroll once, pushing out just "a".
         EXPECT_EQ(run.scrollback(), std::vector<std::string>{"a"});
         EXPECT_EQ(run.Row(0), "b");
         EXPECT_EQ(run.Row(5), "g");
       }},
      {"the terminal answers a cursor position request",
       "stty -icanon -echo; printf 'abc\\033[6n'; dd bs=1 count=6 2>/dev/null | tr '\\033' E",
       [](const PtyRun& run) { EXPECT_EQ(run.Row(0), "abcE[1;4R"); }},
      {"no controlling terminal", "(exec 3</dev/tty) 2>/dev/null && echo tty || echo none",
       [](const PtyRun& run) { EXPECT_EQ(run.Row(0), "none"); }},
      {"controlling terminal, in the foreground",
       "exec 3</dev/tty && set -- $(cat /proc/$$/stat) && test $5 = $8 && echo fg",
       [](const PtyRun& run) { EXPECT_EQ(run.Row(0), "fg"); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RunOptions options = Shell(test.script);
    // The option hangs on the case's name, so renaming that case means changing this string too.
    options.controlling_terminal = std::string(test.name) != "no controlling terminal";
    PtyRun run(options);
    ASSERT_EQ(run.error(), "");
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0) << run.Describe();
    test.check(run);
  }
}

TEST(PtyHarness, BytesBeforeTheStartAreOnTheScreen) {
  RunOptions options = Shell("printf 'x'");
  options.before = "first\r\nsecond\r\n";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.Screen(), "first\nsecond\nx");
}

// Text written and written over in one go, so that one read of the
// terminal holds both: the watch still sees it.
TEST(PtyHarness, EveryStateOfTheScreenIsSeen) {
  // The carriage return sends the cursor back without erasing, so "kept" replaces "gone" cell by
  // cell.
  PtyRun run(Shell("printf 'gone\\rkept'"));
  std::vector<std::string> rows;
  run.OnChange([&] {
    // Repeated states are dropped; mixtures such as "kone" may be recorded, which is why the check
    // below searches for "gone" instead of comparing the whole list.
    if (rows.empty() || rows.back() != run.Row(0)) rows.push_back(run.Row(0));
  });
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.Row(0), "kept");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "gone"), rows.end());
}

TEST(PtyHarness, ReportsHowTheProgramEnded) {
  // Exactly one of the two results carries information: exit_code is -1 when a signal ended the
  // script, and signal is 0 when it exited. 127 is the shell's code for a command it cannot find.
  struct Case {
    const char* script;
    int exit_code;
    int signal;
  };
  const Case cases[] = {
      {"exit 3", 3, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"exec /no/such/program", 127, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.script);
    PtyRun run(Shell(test.script));
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), test.exit_code);
    EXPECT_EQ(run.TermSignal(), test.signal);
  }
}

TEST(PtyHarness, KeysSignalsStopAndContinue) {
  PtyRun run(Shell("read line; echo \"got $line\"; kill -STOP $$; echo back; sleep 30"));
  // The terminal maps the carriage return to a newline, which completes the script's read.
  run.Send("hello\r");
  ASSERT_TRUE(run.WaitForText("got hello")) << run.Describe();
  ASSERT_TRUE(run.WaitForStop()) << run.Describe();
  EXPECT_TRUE(WIFSTOPPED(run.status()));
  // Row 0 holds the echoed input and row 1 the reply, so an empty row 2 shows that "back" was not
  // written before the stop.
  EXPECT_EQ(run.Row(2), "");
  run.Continue();
  ASSERT_TRUE(run.WaitForText("back")) << run.Describe();
  EXPECT_FALSE(run.WaitForExit(100));
  // The signal goes to the whole process group, so it reaches the sleep as well as the shell.
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.TermSignal(), SIGTERM);
}

TEST(PtyHarness, TheTerminalSettingsOutliveTheProgram) {
  PtyRun run(Shell("stty -echo -icanon"));
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_TRUE(run.initial_modes().c_lflag & ECHO);
  EXPECT_TRUE(run.initial_modes().c_lflag & ICANON);
  EXPECT_FALSE(run.Modes().c_lflag & ECHO);
  EXPECT_FALSE(run.Modes().c_lflag & ICANON);
  // ISIG was not touched by the script, so it shows that the other modes were kept.
  EXPECT_TRUE(run.Modes().c_lflag & ISIG);
}

TEST(PtyHarness, RedirectsAndEnvironment) {
  TempDir dir;
  dir.Write("in", "from the file\n");
  // Standard error stays on the terminal, so the last two commands write there while cat fills the
  // file.
  RunOptions options = Shell("cat; echo \"$WEXLOR_X${NO_COLOR-unset}\" >&2; pwd >&2");
  options.stdin_file = dir.File("in");
  options.stdout_file = dir.File("out");
  options.cwd = dir.path();
  // The value itself contains an equals sign and must arrive whole.
  options.Set("WEXLOR_X", "x=");
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(dir.Read("out"), "from the file\n");
  EXPECT_EQ(run.Row(0), "x=unset");
  // A longer path would wrap at column 40, so only its first 40 characters are compared.
  EXPECT_EQ(run.Row(1), dir.path().substr(0, 40));
}

TEST(PtyHarness, AProgramThatNeverEndsIsKilled) {
  pid_t pid = -1;
  {
    // The exec keeps the process ID, so the number printed by the shell is also that of the sleep.
    PtyRun run(Shell("echo $$; exec sleep 60"));
    ASSERT_TRUE(run.WaitUntil([&] { return !run.Row(0).empty(); })) << run.Describe();
    pid = std::stoi(run.Row(0));
    EXPECT_FALSE(run.WaitForExit(100));
  }
  // Signal 0 only probes for the process. A killed child that nobody has reaped would still be
  // found, so this also needs the process to be collected.
  EXPECT_NE(kill(pid, 0), 0) << "the program outlived its run";
}

}  // namespace
}  // namespace e2e

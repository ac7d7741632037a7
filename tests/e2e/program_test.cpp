// The built program in a pseudo-terminal, as a user runs it: what the
// screen shows, where the bell rings, what becomes of the files and what
// status the shell sees.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "help_screen.h"
#include "program_run.h"
#include "pty_harness.h"

namespace e2e {
namespace {

// "Café" in Windows-1252 and as the program must write it.
const std::string kInput = "Caf\xE9\r\n";
const std::string kOutput = std::string("\xFF\xFE" "C\0a\0f\0\xE9\0\r\0\n\0", 14);
const std::string kReport = "Input (ASCII) 6 bytes, Output (UNICODE) 14 bytes.";

void ExpectHelpScreen(const PtyRun& run) {
  std::vector<std::string> lines = Lines(run);
  ASSERT_EQ(lines.size(), 20u) << run.Describe();
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_NE(lines[1].find(" - "), std::string::npos);
  for (size_t i = 0; i < kHelp.size(); ++i) EXPECT_EQ(lines[i + 2], kHelp[i]) << i;
}

// The help switch as people type it, anywhere on the line and before any
// other switch is read; the help screen is the same, line for line.
TEST(Program, HelpScreen) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    size_t bells;
  };
  for (const Case& c : {
           Case{{}, 0, 0},
           Case{{"/?"}, 255, 0},
           Case{{"/q", "-H"}, 255, 0},
           Case{{"/help"}, 255, 0},
           Case{{"in.txt", "out.txt", "/Help"}, 255, 0},
           Case{{"-h"}, 255, 0},
           Case{{"-help"}, 255, 0},
           Case{{"--help"}, 255, 0},
           Case{{"/q", "/H"}, 255, 0},
           Case{{"only-one.txt"}, 255, 1},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Program program(c.arguments);
    program.dir.Write("in.txt", kInput);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), c.status);
    ExpectHelpScreen(run);
    EXPECT_EQ(run.bells().size(), c.bells);
    if (c.bells == 1) {
      EXPECT_EQ(run.bells()[0], "") << "the bell rings before the help screen";
    }
    EXPECT_NE(access(program.dir.File("out.txt").c_str(), F_OK), 0) << "nothing is converted";
  }
}

// Names that hold the help letters are names: a path below /home, a name
// with "-h" inside, a folder beginning with h.
TEST(Program, NamesWithHelpLettersAreFileNames) {
  ASSERT_NE(access("/home/x/a.txt", F_OK), 0) << "the row needs /home/x/a.txt to be missing";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> below_banner;
  };
  for (const Case& c : {
           Case{{"my-help.txt", "out.txt"}, 0, {kReport}},
           Case{{"docs/howto.txt", "out.txt"}, 0, {kReport}},
           Case{{"/home/x/a.txt", "out.txt"},
                253,
                {"Sorry, the input file </HOME/X/A.TXT> does not exist!",
                 "Reason: a folder on its way does not exist."}},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Program program(c.arguments);
    ASSERT_EQ(mkdir(program.dir.File("docs").c_str(), 0700), 0);
    program.dir.Write("my-help.txt", kInput);
    program.dir.Write("docs/howto.txt", kInput);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), c.status);
    std::vector<std::string> lines = Lines(run);
    ASSERT_GE(lines.size(), 2u) << run.Describe();
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.below_banner);
    if (c.status == 0) {
      EXPECT_EQ(program.dir.Read("out.txt"), kOutput);
    }
  }
}

// The name in a message is the name typed, its letters a to z in capitals:
// no byte of a character of several bytes is changed, in UTF-8, in a
// double-byte code page whose second bytes fall in a to z, or in a code page
// that iconv converts.
TEST(Program, MessagesShowNamesWithTheirCharacters) {
  struct Case {
    const char* code_page;  // empty: the locale's UTF-8
    std::string name;
    std::string shown;
  };
  for (const Case& c : {
           Case{"", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.TXT"},
           Case{"", "\xC3\x84rger-\xC3\xA4.txt", "\xC3\x84RGER-\xC3\xA4.TXT"},
           Case{"",
                "\xC5\x82\xC3\xB3"
                "d\xC5\xBA.txt",
                "\xC5\x82\xC3\xB3"
                "D\xC5\xBA.TXT"},
           Case{"", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
                "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.TXT"},
           // Katakana te, su, to: 83 65, 83 58, 83 67 in code page 932.
           Case{"932", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt",
                "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.TXT"},
           Case{"932",
                "a\xE3\x83\x86"
                "b.txt",
                "A\xE3\x83\x86"
                "B.TXT"},
           // Second bytes 61, 61, and 6A and 70: 936 and 949 have 81 61, 950
           // has A4 6A A4 70 for its "big" and "small".
           Case{"936", "\xE4\xB9\xA4.txt", "\xE4\xB9\xA4.TXT"},
           Case{"949", "\xEA\xB0\xB5.txt", "\xEA\xB0\xB5.TXT"},
           Case{"950", "\xE5\xA4\xA7\xE5\xB0\x8F.txt", "\xE5\xA4\xA7\xE5\xB0\x8F.TXT"},
           // The code pages iconv converts, walked by their own decoder: 81 61
           // in GB18030 too; ぢ is 24 62 in ISO-2022-JP, between escapes.
           Case{"GB18030", "x\xE4\xB9\xA4.txt", "X\xE4\xB9\xA4.TXT"},
           Case{"EUC-JP", "\xE6\x97\xA5\xE6\x9C\xAC" "a.txt", "\xE6\x97\xA5\xE6\x9C\xAC" "A.TXT"},
           Case{"ISO-2022-JP", "x\xE3\x81\xA2x.txt", "X\xE3\x81\xA2X.TXT"},
       }) {
    SCOPED_TRACE(c.name);
    Program program({c.name, "out.txt"});
    if (*c.code_page != 0) {
      program.options.Set("WEXLOR_CODEPAGE", c.code_page);
    } else {
      program.options.Unset("WEXLOR_CODEPAGE");
    }
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 253);
    EXPECT_EQ(run.Row(2), "Sorry, the input file <" + c.shown + "> does not exist!")
        << run.Describe();
  }
}

TEST(Program, ConvertsAndReports) {
  Program program({"/y", "in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  std::vector<std::string> lines = Lines(run);
  ASSERT_EQ(lines.size(), 3u) << run.Describe();
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[2], kReport);
  EXPECT_EQ(program.dir.Read("out.txt"), kOutput);
  EXPECT_TRUE(run.bells().empty());
  EXPECT_EQ(run.Modes().c_lflag, run.initial_modes().c_lflag);
}

// A path below /home holds "/h" and must not be taken for the help switch.
TEST(Program, AbsolutePathsConvert) {
  Program program({});
  std::string folder = program.dir.File("home");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  program.dir.Write("home/in.txt", kInput);
  program.options.argv = Argv(WEXLOR_BINARY, {folder + "/in.txt", folder + "/out.txt"});
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(program.dir.Read("home/out.txt"), kOutput);
}

TEST(Program, ExistingOutputAnsweredNo) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.dir.Write("out.txt", "old");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForText("Do you want to overwrite it (Y/N)?")) << run.Describe();
  // Neither an arrow key, nor Alt+Y, nor Enter is an answer, and nothing is echoed.
  run.Send("\x1b[A");
  run.Send("\x1by");
  run.Send("\r");
  run.Pump(300);
  EXPECT_FALSE(run.exited()) << run.Describe();
  run.Send("n");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 254);
  std::vector<std::string> lines = Lines(run);
  ASSERT_EQ(lines.size(), 4u) << run.Describe();
  EXPECT_EQ(lines[2], "The output file <OUT.TXT> already exist!");
  EXPECT_EQ(lines[3], "Do you want to overwrite it (Y/N)?");
  EXPECT_EQ(run.CursorRow(), 4);
  EXPECT_EQ(run.CursorCol(), 0);
  ASSERT_EQ(run.bells().size(), 1u);
  EXPECT_NE(run.bells()[0].find("Do you want"), std::string::npos);
  EXPECT_EQ(program.dir.Read("out.txt"), "old");
  EXPECT_EQ(run.Modes().c_lflag, run.initial_modes().c_lflag);
}

TEST(Program, ExistingOutputAnsweredYes) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.dir.Write("out.txt", "an older and longer file");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForText("(Y/N)?")) << run.Describe();
  run.Send("Y");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  std::vector<std::string> lines = Lines(run);
  ASSERT_EQ(lines.size(), 5u) << run.Describe();
  EXPECT_EQ(lines[4], kReport);
  EXPECT_EQ(program.dir.Read("out.txt"), kOutput);
}

TEST(Program, KeyTypedBeforeTheQuestionAnswersIt) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.dir.Write("out.txt", "old");
  program.options.before = "";
  PtyRun run(program.options);
  run.Send("y");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(program.dir.Read("out.txt"), kOutput);
}

TEST(Program, QuestionReadsTheTerminalWhenStandardInputIsAFile) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.dir.Write("out.txt", "old");
  program.dir.Write("answers", "y\n");
  program.options.stdin_file = program.dir.File("answers");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForText("(Y/N)?")) << run.Describe();
  run.Pump(200);
  EXPECT_FALSE(run.exited()) << "the answer comes from the terminal, not from the file";
  run.Send("n");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 254);
  EXPECT_EQ(run.Row(4), "") << "the key is not echoed";
  EXPECT_EQ(program.dir.Read("out.txt"), "old");
  EXPECT_EQ(run.Modes().c_lflag, run.initial_modes().c_lflag);
}

// The question is asked where the program's text can be seen, and only
// there: with both streams going to files nothing shows it, so it ends as
// No at once and a key typed meanwhile stays for whoever reads next. The
// file standard error goes to then has the lines, plain.
TEST(Program, QuestionIsAskedOnlyWhereItCanBeSeen) {
  struct Case {
    bool stdout_to_file;
    bool stderr_to_file;
    bool overwrite;  // /y given
    bool shown;
  };
  for (const Case& c : {Case{true, true, false, false}, Case{true, false, false, true},
                        Case{false, true, false, true}, Case{true, true, true, false}}) {
    SCOPED_TRACE(std::string(c.stdout_to_file ? "stdout to a file" : "stdout on the terminal") +
                 ", " + (c.stderr_to_file ? "stderr to a file" : "stderr on the terminal") +
                 (c.overwrite ? ", /y" : ""));
    Program program({"in.txt", "out.txt"});
    if (c.overwrite) program.options.argv.push_back("/y");
    program.dir.Write("in.txt", kInput);
    program.dir.Write("out.txt", "old");
    if (c.stdout_to_file) program.options.stdout_file = program.dir.File("stdout");
    if (c.stderr_to_file) program.options.stderr_file = program.dir.File("stderr");
    PtyRun run(program.options);
    if (c.shown) {
      ASSERT_TRUE(run.WaitForText("Do you want to overwrite it (Y/N)?")) << run.Describe();
      EXPECT_EQ(run.Row(2), "The output file <OUT.TXT> already exist!");
      run.Pump(200);
      EXPECT_FALSE(run.exited()) << "a question that shows waits for its answer";
      run.Send("n");
      ASSERT_TRUE(run.WaitForExit()) << run.Describe();
      EXPECT_EQ(run.TakeUnreadInput(), "");
    } else {
      run.Send("y\n");
      ASSERT_TRUE(run.WaitForExit()) << run.Describe();
      // The terminal itself echoes the key; the program shows nothing.
      EXPECT_EQ(run.Screen().find(kBanner), std::string::npos) << run.Describe();
      EXPECT_EQ(run.Screen().find("(Y/N)?"), std::string::npos) << run.Describe();
      EXPECT_EQ(run.TakeUnreadInput(), "y\n") << "the key is left unread";
    }
    EXPECT_EQ(run.ExitCode(), c.overwrite ? 0 : 254);
    EXPECT_EQ(program.dir.Read("out.txt"), c.overwrite ? kOutput : "old");
    if (c.stdout_to_file) {
      EXPECT_EQ(program.dir.Read("stdout"), "");
    }
    if (c.stderr_to_file && c.shown) {
      EXPECT_EQ(program.dir.Read("stderr"), "");
    } else if (c.stderr_to_file) {
      EXPECT_EQ(program.dir.Read("stderr"),
                kBanner + "\n" + kCopyright + "\n" +
                    (c.overwrite ? kReport : "The output file <OUT.TXT> already exist!") + "\n");
    }
    EXPECT_EQ(run.Modes().c_lflag, run.initial_modes().c_lflag);
  }
}

TEST(Program, QuestionWithoutAnyTerminalEndsAsNo) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.dir.Write("out.txt", "old");
  program.options.controlling_terminal = false;
  program.options.stdin_file = "/dev/null";
  program.options.stdout_file = program.dir.File("stdout");
  program.options.stderr_file = program.dir.File("stderr");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 254);
  EXPECT_EQ(program.dir.Read("out.txt"), "old");
}

// Keys that are no answer are taken silently: nothing is echoed, and the
// question keeps waiting; Ctrl+C, Ctrl+Z and Ctrl+\ are more such keys under
// the raw mode.
TEST(Program, KeysThatAreNoAnswer) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.dir.Write("out.txt", "old");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForText("(Y/N)?")) << run.Describe();
  for (const char* keys :
       {"x", "\x1b", "\x1bOP", "\x1b[15~", "\x03", "\x1a", "\x1c", "\x19", "\x1bn", "5"}) {
    run.Send(keys);
    run.Pump(120);
  }
  EXPECT_FALSE(run.exited()) << run.Describe();
  EXPECT_EQ(run.Row(4), "");
  EXPECT_EQ(run.CursorRow(), 4);
  EXPECT_EQ(run.CursorCol(), 0);
  EXPECT_TRUE(run.bells().empty());
  run.Send("y");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(program.dir.Read("out.txt"), kOutput);
}

TEST(Program, HangUpSignalDoesNotEndTheQuestion) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.dir.Write("out.txt", "old");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForText("(Y/N)?")) << run.Describe();
  run.Signal(SIGHUP);
  run.Pump(200);
  EXPECT_FALSE(run.exited()) << "the close event is handled and the question goes on";
  run.Send("n");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 254);
  EXPECT_EQ(program.dir.Read("out.txt"), "old");
}

// A name with a blank and letters beyond ASCII reaches the program whole.
TEST(Program, NamesWithBlanksAndAccentsArriveWhole) {
  Program program({"caf\xC3\xA9 cr\xC3\xA8me.txt", "s\xC3\xBC\xC3\x9F out.txt"});
  program.options.Unset("WEXLOR_CODEPAGE");  // the locale's UTF-8
  program.dir.Write("caf\xC3\xA9 cr\xC3\xA8me.txt", "\xC3\xA9t\xC3\xA9");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0) << run.Describe();
  EXPECT_EQ(program.dir.Read("s\xC3\xBC\xC3\x9F out.txt"),
            std::string("\xFF\xFE\xE9\0t\0\xE9\0", 8));
  EXPECT_EQ(run.Row(2), "Input (ASCII) 5 bytes, Output (UNICODE) 8 bytes.");
}

TEST(Program, QuietRefusesAnExistingOutputSilently) {
  Program program({"/q", "in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.dir.Write("out.txt", "old");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 254);
  EXPECT_EQ(run.Screen(), "");
  EXPECT_EQ(program.dir.Read("out.txt"), "old");
}

TEST(Program, MissingInput) {
  Program program({"missing.txt", "out.txt"});
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 253);
  std::vector<std::string> lines = Lines(run);
  ASSERT_EQ(lines.size(), 3u) << run.Describe();
  EXPECT_EQ(lines[2], "Sorry, the input file <MISSING.TXT> does not exist!");
  ASSERT_EQ(run.bells().size(), 1u);
  EXPECT_NE(run.bells()[0].find(kBanner), std::string::npos);
  EXPECT_EQ(run.bells()[0].find("Sorry"), std::string::npos);
  EXPECT_NE(access(program.dir.File("out.txt").c_str(), F_OK), 0);
}

TEST(Program, TheInputIsNeverItsOwnOutput) {
  for (const char* output : {"in.txt", "link.txt"}) {
    Program program({"/y", "in.txt", output});
    program.dir.Write("in.txt", kInput);
    ASSERT_EQ(symlink("in.txt", program.dir.File("link.txt").c_str()), 0);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 254) << output;
    EXPECT_EQ(program.dir.Read("in.txt"), kInput);
    EXPECT_NE(run.Screen().find("is the input file itself!"), std::string::npos) << run.Describe();
  }
}

TEST(Program, RedirectedOutputShowsOnTheTerminalThroughStandardError) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.options.stdout_file = program.dir.File("stdout");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(run.Row(2), kReport);
  EXPECT_EQ(program.dir.Read("stdout"), "");
  EXPECT_EQ(program.dir.Read("out.txt"), kOutput);
}

TEST(Program, BothRedirectedConvertsAndWritesPlainLinesToStandardError) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", kInput);
  program.options.stdout_file = program.dir.File("stdout");
  program.options.stderr_file = program.dir.File("stderr");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(run.Screen(), "");
  EXPECT_EQ(program.dir.Read("stdout"), "");
  EXPECT_EQ(program.dir.Read("stderr"), kBanner + "\n" + kCopyright + "\n" + kReport + "\n");
  EXPECT_EQ(program.dir.Read("out.txt"), kOutput);
}

// A device as the destination: the null device is written, a terminal
// cannot be (the output must be able to go back to its start), so nothing
// of the conversion reaches it and the run fails.
TEST(Program, DestinationsThatAreDevices) {
  // A device has no position to count the output by.
  const std::string report = "Input (ASCII) 6 bytes, Output (UNICODE)-1 bytes.";
  struct Case {
    const char* destination;
    int status;
    std::vector<std::string> after_banner;
  };
  for (const Case& c : {
           Case{"/dev/null", 0, {report}},
           Case{"/dev/tty",
                253,
                {report, "Sorry, the output file </DEV/TTY> could not be written completely!",
                 "Reason: the device cannot go back to its start."}},
       }) {
    SCOPED_TRACE(c.destination);
    Program program({"/y", "in.txt", c.destination});
    program.dir.Write("in.txt", kInput);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), c.status);
    std::vector<std::string> lines = Lines(run);
    ASSERT_EQ(lines.size(), 2 + c.after_banner.size()) << run.Describe();
    for (size_t i = 0; i < c.after_banner.size(); ++i) EXPECT_EQ(lines[2 + i], c.after_banner[i]);
    EXPECT_EQ(run.output().find("\xFF\xFE"), std::string::npos) << "the mark reached the terminal";
    EXPECT_EQ(run.output().find(std::string("C\0a\0", 4)), std::string::npos);
    struct stat device {};
    ASSERT_EQ(stat(c.destination, &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode)) << "the device is still there";
  }
}

// iconv, run on the whole file, is the independent reference: the output
// must be its UTF-16LE with the mark in front, also where characters
// straddle the program's 1024-byte blocks.
TEST(Program, MatchesIconvOnWholeFiles) {
  struct Case {
    const char* code_page;  // empty: the locale's UTF-8
    const char* iconv_name;
    std::string text;
  };
  std::string latin;
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) latin += static_cast<char>(b);
  }
  const std::string japanese = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x81\x42\r\n";
  const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80!\n";
  auto repeated = [](const std::string& piece, const std::string& lead) {
    std::string text = lead;
    while (text.size() < 5000) text += piece;
    return text;
  };
  for (const Case& c : {Case{"1252", "CP1252", repeated(latin, "")},
                        Case{"932", "CP932", repeated(japanese, "x")},
                        Case{"", "UTF-8", repeated(greeting, "")},
                        Case{"", "UTF-8", repeated(greeting, "ab")}}) {
    Program program({"/q", "in.txt", "out.txt"});
    if (*c.code_page != 0) {
      program.options.Set("WEXLOR_CODEPAGE", c.code_page);
    } else {
      program.options.Unset("WEXLOR_CODEPAGE");
    }
    program.dir.Write("in.txt", c.text);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0);
    std::string command = std::string("iconv -f ") + c.iconv_name + " -t UTF-16LE " +
                          program.dir.File("in.txt") + " > " + program.dir.File("iconv.out");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(program.dir.Read("out.txt") == "\xFF\xFE" + program.dir.Read("iconv.out"))
        << c.iconv_name;
  }
}

// Unknown names, and character sets in which the switches and the
// program's own messages would not read as they are written: the wide ones,
// and one that writes a header before any text.
TEST(Program, UnknownOrUnfitCodePageIsRefusedBeforeAnythingElse) {
  for (const char* code_page :
       {"no-such-code-page", "UTF-16", "UTF-32", "1200", "12000", "50225", "ISO-2022-KR"}) {
    SCOPED_TRACE(code_page);
    Program program({"/y", "in.txt", "out.txt"});
    program.dir.Write("in.txt", kInput);
    program.options.Set("WEXLOR_CODEPAGE", code_page);
    program.options.stderr_file = program.dir.File("stderr");
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 2);
    EXPECT_EQ(program.dir.Read("stderr"),
              "wexlor: unknown code page \"" + std::string(code_page) + "\" (WEXLOR_CODEPAGE)\n");
    EXPECT_EQ(run.output(), "") << "nothing shown on the terminal";
    EXPECT_NE(access(program.dir.File("out.txt").c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace e2e

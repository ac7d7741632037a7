// The main procedure on the simulated platform: what the user sees, where
// the beep falls, what happens to the files, and the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "converter/run_converter.h"
#include "entry/process_entry.h"
#include "platform/simulated/simulated_platform.h"
#include "support/command_line.h"
#include "support/console.h"

namespace {

constexpr const char* kBanner = "Wexlor Version 1.0 - Convert text file from ASCII to UNICODE.";

struct Session {
  sim::SimulatedPlatform api{80, 25, "1252"};
  System system{api};
  std::int32_t status = 99;

  std::int32_t Start(const std::u16string& arguments) {
    api.command_line = u"wexlor " + arguments;
    ConsoleSetUp(system);
    system.command_tail = FindCommandTail(api.GetCommandLineW());
    status = RunConverter(system);
    return status;
  }

  // The screen's rows down to the last one that is not blank.
  std::vector<std::string> Lines() const {
    std::vector<std::string> rows = api.Screen();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  // Where in the transcript the first event containing `text` stands.
  std::ptrdiff_t Position(const std::string& text) const {
    auto found = std::find_if(api.transcript.begin(), api.transcript.end(),
                              [&](const std::string& line) { return line.find(text) != std::string::npos; });
    return found == api.transcript.end() ? -1 : found - api.transcript.begin();
  }

  std::string Bytes(const std::string& name) {
    sim::SimFile* file = api.Find(name);
    return file == nullptr ? "<missing>" : file->bytes;
  }
};

const std::string kConverted = std::string("\xFF\xFE" "a\0b\0", 6);

bool IsHelpScreen(const std::vector<std::string>& lines) {
  return lines.size() == 20 && lines[0] == kBanner && lines[2] == "USAGE:" &&
         lines[19] == "   wexlor /y ascii.txt unicode.txt";
}

TEST(RunConverter, NoArgumentsShowsTheHelpScreenWithoutBeep) {
  Session run;
  EXPECT_EQ(run.Start(u""), StatusOk);
  EXPECT_TRUE(IsHelpScreen(run.Lines()));
  EXPECT_EQ(run.api.beeps, 0);
}

TEST(RunConverter, HelpSwitchAnywhereShowsTheHelpScreenEvenWhenQuiet) {
  for (const char16_t* arguments :
       {u"/?", u"/h", u"-H", u"-?", u"in.txt out.txt /H", u"/q /?", u"/q in.txt -h out.txt",
        u"/help", u"in.txt out.txt /Help", u"-help", u"--help", u"--Help", u"/q /H", u"-?x"}) {
    Session run;
    run.api.AddFile("in.txt", "ab");
    EXPECT_EQ(run.Start(arguments), StatusUsage);
    EXPECT_TRUE(IsHelpScreen(run.Lines()));
    EXPECT_EQ(run.api.beeps, 0);
    EXPECT_FALSE(run.api.Exists("out.txt"));
  }
}

// A path holding "/h" or "-h" is no help switch; it converts.
TEST(RunConverter, PathsThatContainHelpLettersConvert) {
  for (auto [arguments, in, out] : {
           std::tuple{u"/home/me/a.txt /home/me/b.txt", "/home/me/a.txt", "/home/me/b.txt"},
           std::tuple{u"docs/howto.txt in-house.txt", "docs/howto.txt", "in-house.txt"},
           std::tuple{u"c:/home/in.txt out.txt", "c:/home/in.txt", "out.txt"},
           std::tuple{u"/yard/in.txt /quarry/out.txt", "/yard/in.txt", "/quarry/out.txt"},
           std::tuple{u"my-help.txt /home/x/a.txt", "my-help.txt", "/home/x/a.txt"},
           std::tuple{u"/h/in.txt out.txt", "/h/in.txt", "out.txt"},
       }) {
    Session run;
    run.api.AddFile(in, "ab");
    run.api.AddDirectory("/quarry");
    run.api.AddDirectory("/home/x");
    EXPECT_EQ(run.Start(arguments), StatusOk) << std::string(in);
    EXPECT_EQ(run.Bytes(out), kConverted);
  }
}

TEST(RunConverter, MissingFileNameBeepsBeforeTheHelpScreen) {
  Session run;
  EXPECT_EQ(run.Start(u"in.txt"), StatusUsage);
  EXPECT_TRUE(IsHelpScreen(run.Lines()));
  EXPECT_EQ(run.api.beeps, 1);
  EXPECT_LT(run.Position("beep"), run.Position("write"));
}

TEST(RunConverter, MissingFileNameInQuietModeOnlyBeeps) {
  for (const char16_t* arguments : {u"/q", u"/q in.txt", u"in.txt -QUIET"}) {
    Session run;
    EXPECT_EQ(run.Start(arguments), StatusUsage);
    EXPECT_TRUE(run.Lines().empty());
    EXPECT_EQ(run.api.beeps, 1);
  }
}

// Where the shell expands wildcards, a third name is one the user did not
// mean: refused before anything is looked at, also under /q and /y. Under
// Windows rules it is ignored.
TEST(RunConverter, AThirdNameIsRefusedUnderLinuxRules) {
  const std::string refused =
      "Sorry, the file name <C.TXT> is one too many: give InFile and OutFile only!";
  for (const char16_t* arguments :
       {u"a.txt b.txt c.txt", u"/y a.txt b.txt c.txt", u"/q /y a.txt b.txt c.txt d.txt",
        u"a.txt /y b.txt c.txt /q"}) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(arguments)));
    for (const bool windows : {false, true}) {
      Session run;
      run.api.windows_name_rules = windows;
      run.api.AddFile("a.txt", "ab");
      run.api.AddFile("b.txt", "old");
      run.api.AddFile("c.txt", "third");
      const bool quiet = std::u16string_view(arguments).find(u"/q") != std::u16string_view::npos;
      const bool asks = std::u16string_view(arguments).find(u"/y") == std::u16string_view::npos;
      if (windows && asks) run.api.PushKeyStroke(u'y', 0x15);
      // The refusal comes before any look at a file: a search would fail.
      if (!windows) run.api.FailCall("FindFirstFileW", win::ERROR_ACCESS_DENIED);
      const std::int32_t status = run.Start(arguments);
      if (windows) {
        EXPECT_EQ(status, StatusOk);
        EXPECT_EQ(run.Bytes("b.txt"), kConverted);
        continue;
      }
      EXPECT_EQ(status, StatusUsage);
      std::vector<std::string> lines = run.Lines();
      if (quiet) {
        EXPECT_TRUE(lines.empty());
      } else {
        EXPECT_EQ(lines, (std::vector<std::string>{kBanner, lines.at(1), refused}));
      }
      EXPECT_EQ(run.api.beeps, 1);
      EXPECT_EQ(run.Position("Do you want"), -1);
      EXPECT_EQ(run.Bytes("a.txt"), "ab");
      EXPECT_EQ(run.Bytes("b.txt"), "old");
      EXPECT_EQ(run.Bytes("c.txt"), "third");
      EXPECT_EQ(run.api.files.size(), 3u);
    }
  }
}

// --version alone is the banner's two lines; beside anything it is a name.
TEST(RunConverter, VersionAloneShowsTheBannersTwoLines) {
  for (const char16_t* arguments : {u"--version", u"--Version"}) {
    Session run;
    EXPECT_EQ(run.Start(arguments), StatusOk);
    EXPECT_EQ(run.Lines().size(), 2u);
    EXPECT_EQ(run.Lines().at(0), kBanner);
    EXPECT_EQ(run.api.beeps, 0);
  }
  Session run;
  EXPECT_EQ(run.Start(u"--version out.txt"), StatusFailed);
  EXPECT_EQ(run.Lines().back(), "Sorry, the input file <--VERSION> does not exist!");
}

// Where no console shows the text, its lines go to standard error plain;
// the question is not asked, but the line that says the output exists is
// there.
TEST(RunConverter, PlainLinesWhereNoConsoleShowsThem) {
  Session run;
  run.api.stdout_is_console = false;
  run.api.stderr_is_console = false;
  run.api.AddFile("in.txt", "ab");
  run.api.AddFile("out.txt", "old");
  EXPECT_EQ(run.Start(u"in.txt out.txt"), StatusDeclined);
  EXPECT_EQ(run.api.plain_text[sim::SimulatedPlatform::kStdError],
            std::string(kBanner) +
                "\nCopyright (C) 2026 The Wexlor authors - https://wexlor.example.org/\n"
                "The output file <OUT.TXT> already exist!\n");
  EXPECT_EQ(run.api.plain_text.count(sim::SimulatedPlatform::kStdOutput), 0u);
  EXPECT_TRUE(run.Lines().empty());
  EXPECT_EQ(run.Bytes("out.txt"), "old");
  EXPECT_EQ(run.api.beeps, 1);
}

TEST(RunConverter, ConvertsUnderTheBannerWhenTheOutputIsNew) {
  Session run;
  run.api.AddFile("ascii.txt", "ab");
  EXPECT_EQ(run.Start(u"ascii.txt unicode.txt"), StatusOk);
  EXPECT_EQ(run.Bytes("unicode.txt"), kConverted);
  std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[2], "Input (ASCII) 2 bytes, Output (UNICODE) 6 bytes.");
  EXPECT_EQ(run.api.beeps, 0);
}

TEST(RunConverter, SwitchesMayStandAnywhere) {
  for (const char16_t* arguments :
       {u"/y in.txt out.txt", u"in.txt /y out.txt", u"in.txt out.txt /y", u"in.txt -yes out.txt",
        u"-y.txt in.txt out.txt", u"in.txt out.txt third.txt /Y /y"}) {
    Session run;
    run.api.AddFile("in.txt", "ab");
    run.api.AddFile("out.txt", "old contents");
    EXPECT_EQ(run.Start(arguments), StatusOk);
    EXPECT_EQ(run.Bytes("out.txt"), kConverted);
    EXPECT_FALSE(run.api.Exists("third.txt"));
    EXPECT_EQ(run.Position("Do you want"), -1);
  }
}

TEST(RunConverter, ArgumentsThatLookLikeSwitchesButAreFileNames) {
  for (auto [arguments, in, out] : {
           std::tuple{u"/x q", "/x", "q"},
           // A file named "-" is ./- : "-" alone is standard output.
           std::tuple{u"/ ./-", "/", "./-"},
       }) {
    Session run;
    run.api.AddDirectory(".");
    run.api.AddFile(in, "ab");
    EXPECT_EQ(run.Start(arguments), StatusOk);
    EXPECT_EQ(run.Bytes(out), kConverted);
  }
}

// The line after the refusal says why, where the name is there but is no
// file, or names none; a name simply not there needs no more.
TEST(RunConverter, MissingInputBeepsAfterTheBannerAndFails) {
  struct Case {
    const char16_t* arguments;
    const char* shown;
    std::string cause;  // empty: no line
  };
  for (const Case& c : {
           Case{u"ascii.txt out.txt", "<ASCII.TXT>", ""},
           Case{u"folder out.txt", "<FOLDER>", "Reason: it is a folder."},
           Case{u"in*.txt out.txt", "<IN*.TXT>", "Reason: the name is no valid file name."},
           Case{u"in?.txt out.txt", "<IN?.TXT>", "Reason: the name is no valid file name."},
           Case{u"in.txt: out.txt", "<IN.TXT:>", "Reason: the name is no valid file name."},
           Case{u"\u4e00.txt out.txt", "<?.TXT>",  // not in the code page
                "Reason: the code page cannot hold the name as it was typed."},
           Case{u"nowhere/in.txt out.txt", "<NOWHERE/IN.TXT>",
                "Reason: a folder on its way does not exist."},
           Case{u"locked.txt out.txt", "<LOCKED.TXT>", "Reason: permission denied."},
       }) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.arguments)));
    Session run;
    run.api.AddDirectory("folder");
    run.api.AddFile("in1.txt", "ab");
    run.api.AddFile("in.txt:", "ab");
    if (std::u16string_view(c.arguments).starts_with(u"nowhere")) {
      run.api.FailCall("FindFirstFileW", win::ERROR_PATH_NOT_FOUND);
    }
    if (std::u16string_view(c.arguments).starts_with(u"locked")) {
      run.api.FailCall("FindFirstFileW", win::ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(run.Start(c.arguments), StatusFailed);
    std::vector<std::string> lines = run.Lines();
    ASSERT_EQ(lines.size(), c.cause.empty() ? 3u : 4u);
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_EQ(lines[2], "Sorry, the input file " + std::string(c.shown) + " does not exist!");
    if (!c.cause.empty()) {
      EXPECT_EQ(lines[3], c.cause);
    }
    EXPECT_EQ(run.api.beeps, 1);
    EXPECT_LT(run.Position(kBanner), run.Position("beep"));
    EXPECT_LT(run.Position("beep"), run.Position("Sorry"));
    EXPECT_FALSE(run.api.Exists("out.txt"));
  }
}

TEST(RunConverter, MissingInputInQuietModeFailsSilently) {
  Session run;
  EXPECT_EQ(run.Start(u"/q missing.txt out.txt"), StatusFailed);
  EXPECT_TRUE(run.Lines().empty());
  EXPECT_EQ(run.api.beeps, 1);
}

TEST(RunConverter, ShownNamesAreUpperCasedButFilesAreUsedAsTyped) {
  Session run;
  run.api.AddFile("Mixed.txt", "ab");
  run.api.AddFile("Out.TXT", "old");
  run.api.PushKeyStroke(u'n', 0x31);
  EXPECT_EQ(run.Start(u"Mixed.txt Out.TXT"), StatusDeclined);
  EXPECT_EQ(run.Lines()[2], "The output file <OUT.TXT> already exist!");
  EXPECT_EQ(run.Bytes("Out.TXT"), "old");
}

TEST(RunConverter, ExistingOutputAnsweredNoIsKept) {
  Session run;
  run.api.AddFile("in.txt", "ab");
  run.api.AddFile("out.txt", "old");
  run.api.PushKeyStroke(u'x', 0x2D);
  run.api.PushKeyStroke(u'n', 0x31);
  EXPECT_EQ(run.Start(u"in.txt out.txt"), StatusDeclined);
  std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "The output file <OUT.TXT> already exist!");
  EXPECT_EQ(lines[3], "Do you want to overwrite it (Y/N)?");
  EXPECT_EQ(run.Bytes("out.txt"), "old");
  EXPECT_EQ(run.api.beeps, 1);
  EXPECT_GT(run.Position("beep"), run.Position("Do you want"));
  EXPECT_TRUE(run.api.input.empty() || !run.api.input.front().KeyEvent.bKeyDown);
}

TEST(RunConverter, ExistingOutputAnsweredYesIsReplacedByTheConversion) {
  Session run;
  run.api.AddFile("in.txt", "ab");
  run.api.AddFile("out.txt", "a much longer old file");
  run.api.PushKeyStroke(u'Y', 0x15, win::SHIFT_PRESSED);
  EXPECT_EQ(run.Start(u"in.txt out.txt"), StatusOk);
  std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "Input (ASCII) 2 bytes, Output (UNICODE) 6 bytes.");
  EXPECT_EQ(run.Bytes("out.txt"), kConverted);
  EXPECT_EQ(run.api.beeps, 0);
  ASSERT_NE(run.Position("Input (ASCII)"), -1);
  EXPECT_GT(run.Position("replace out.txt"), run.Position("Input (ASCII)"));
}

TEST(RunConverter, ExistingOutputInQuietModeIsRefusedWithoutAQuestion) {
  Session run;
  run.api.AddFile("in.txt", "ab");
  run.api.AddFile("out.txt", "old");
  EXPECT_EQ(run.Start(u"/q in.txt out.txt"), StatusDeclined);
  EXPECT_TRUE(run.Lines().empty());
  EXPECT_EQ(run.Bytes("out.txt"), "old");
  EXPECT_EQ(run.api.beeps, 1);
}

// Output that reaches no screen (it goes to files or pipes) shows no
// question, so none is asked: a key typed for something else must not
// answer it.
TEST(RunConverter, ExistingOutputWithoutAScreenIsRefusedWithoutReadingAKey) {
  Session run;
  run.api.AddFile("in.txt", "ab");
  run.api.AddFile("out.txt", "old");
  run.api.PushKeyStroke(u'y', 0x15);
  const std::size_t keys = run.api.input.size();
  run.api.FailCall("GetConsoleScreenBufferInfo", win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(run.Start(u"in.txt out.txt"), StatusDeclined);
  EXPECT_EQ(run.Bytes("out.txt"), "old");
  EXPECT_EQ(run.api.input.size(), keys);
  EXPECT_EQ(run.api.beeps, 1);
}

TEST(RunConverter, OverwriteSwitchReplacesWithoutAQuestionAlsoWhenQuiet) {
  for (const char16_t* arguments : {u"/y in.txt out.txt", u"/q /y in.txt out.txt"}) {
    Session run;
    run.api.AddFile("in.txt", "ab");
    run.api.AddFile("out.txt", "old");
    EXPECT_EQ(run.Start(arguments), StatusOk);
    EXPECT_EQ(run.Bytes("out.txt"), kConverted);
    EXPECT_EQ(run.Position("Do you want"), -1);
    EXPECT_EQ(run.api.beeps, 0);
  }
}

TEST(RunConverter, OutputThatIsADirectoryIsNotAskedAbout) {
  Session run;
  run.api.AddFile("in.txt", "ab");
  run.api.AddDirectory("out");
  EXPECT_EQ(run.Start(u"in.txt out"), StatusFailed);
  EXPECT_EQ(run.Position("Do you want"), -1);
  std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "Input (ASCII) 2 bytes, Output (UNICODE)-1 bytes.");
  EXPECT_EQ(lines[3], "Sorry, the output file <OUT> could not be written completely!");
  EXPECT_EQ(lines[4], "Reason: it is a folder.");
}

// Giving the input twice, directly or through a link, would put the
// input's conversion in the input's place.
TEST(RunConverter, TheInputItselfIsNeverTheOutput) {
  for (const char16_t* arguments : {u"/y in.txt in.txt", u"/y in.txt link.txt", u"in.txt link.txt",
                                    u"/q /y in.txt link.txt"}) {
    Session run;
    run.api.AddFile("in.txt", "ab");
    run.api.AddLink("link.txt", "in.txt");
    EXPECT_EQ(run.Start(arguments), StatusDeclined);
    EXPECT_EQ(run.Bytes("in.txt"), "ab");
    EXPECT_EQ(run.Bytes("link.txt"), "ab");
    EXPECT_EQ(run.api.beeps, 1);
    EXPECT_EQ(run.Position("Do you want"), -1);
    bool quiet = std::u16string(arguments).find(u"/q") != std::u16string::npos;
    EXPECT_EQ(run.Position("is the input file itself!") != -1, !quiet);
  }
}

// Where two checks would refuse, the earlier one is the one seen: one beep,
// its line alone under the banner, its status, and nothing made.
TEST(RunConverter, TheFirstCheckThatRefusesIsTheOneSeen) {
  struct Case {
    std::u16string arguments;
    std::int32_t status;
    std::string line;
  } cases[] = {
      // Standard input and output are the console here.
      {u"/y missing.txt -", StatusFailed, "Sorry, the input file <MISSING.TXT> does not exist!"},
      {u"/y missing.txt \u4e00.txt", StatusFailed,
       "Sorry, the input file <MISSING.TXT> does not exist!"},
      {u"/y - -", StatusFailed, "Sorry, standard input <-> is a terminal!"},
      {u"/y - \u4e00.txt", StatusFailed, "Sorry, standard input <-> is a terminal!"},
      {u"/y in.txt -", StatusFailed, "Sorry, standard output <-> is a terminal!"},
      // The same file exists, and no question is asked about it.
      {u"in.txt in.txt", StatusDeclined, "Sorry, the output file <IN.TXT> is the input file itself!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    Session run;
    run.api.AddFile("in.txt", "ab");
    EXPECT_EQ(run.Start(c.arguments), c.status);
    const std::vector<std::string> lines = run.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_EQ(lines[2], c.line);
    EXPECT_EQ(run.api.beeps, 1);
    EXPECT_EQ(run.Bytes("in.txt"), "ab");
    EXPECT_EQ(run.api.files.size(), 1u);
  }
}

// The line naming the file is followed by the system's reason, in the
// program's words, whichever call it was that failed.
TEST(RunConverter, IncompleteConversionFailsAndNamesTheFileAndTheCause) {
  struct Case {
    const char* function;
    win::DWORD error;
    int skip;  // successful calls before the failure
    const char* message;
    const char* cause;
  };
  const char* const kOutput = "Sorry, the output file <OUT.TXT> could not be written completely!";
  const char* const kInput = "Sorry, the input file <IN.TXT> could not be read completely!";
  for (const Case& c : {
           Case{"WriteFile", win::ERROR_WRITE_FAULT, 1, kOutput,
                "Reason: the device reported an input/output error."},
           Case{"WriteFile", win::ERROR_DISK_FULL, 1, kOutput,
                "Reason: no space is left on the disk, or the file size limit is reached."},
           Case{"CreateReplacementFile", win::ERROR_DISK_FULL, 0, kOutput,
                "Reason: no space is left on the disk, or the file size limit is reached."},
           Case{"CreateReplacementFile", win::ERROR_PATH_NOT_FOUND, 0, kOutput,
                "Reason: a folder on its way does not exist."},
           Case{"CommitReplacementFile", win::ERROR_ACCESS_DENIED, 0, kOutput,
                "Reason: permission denied."},
           Case{"ReadFile", win::ERROR_READ_FAULT, 1, kInput,
                "Reason: the device reported an input/output error."},
           Case{"ReadFile", 4242, 1, kInput, "Reason: system error 4242."},
       }) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.error));
    Session run;
    run.api.AddFile("in.txt", std::string(3000, 'x'));
    run.api.AddFile("out.txt", "old");
    run.api.FailCall(c.function, c.error, c.skip);
    EXPECT_EQ(run.Start(u"/y in.txt out.txt"), StatusFailed);
    std::vector<std::string> lines = run.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2].rfind("Input (ASCII)", 0), 0u);
    EXPECT_EQ(lines[3], c.message);
    EXPECT_EQ(lines[4], c.cause);
    EXPECT_EQ(run.api.beeps, 1);
    EXPECT_EQ(run.Bytes("out.txt"), "old");  // agreed to be replaced, but not by less
    EXPECT_TRUE(run.api.replacements.empty());
  }
}

TEST(RunConverter, IncompleteConversionInQuietModeOnlyFails) {
  Session run;
  run.api.AddFile("in.txt", "ab");
  run.api.FailCall("CreateFileW", win::ERROR_ACCESS_DENIED, 2);  // the output's open
  EXPECT_EQ(run.Start(u"/q in.txt out.txt"), StatusFailed);
  EXPECT_TRUE(run.Lines().empty());
  EXPECT_EQ(run.api.beeps, 1);
}

// The process around the main procedure.
TEST(Process, ExitsWithTheStatusOfTheMainProcedure) {
  for (auto [arguments, status] : {std::pair{u"", 0u}, std::pair{u"/?", 0xFFFFFFFFu},
                                   std::pair{u"/q in.txt out.txt", 0xFFFFFFFEu},
                                   std::pair{u"/q missing.txt out.txt", 0xFFFFFFFDu}}) {
    sim::SimulatedPlatform api;
    api.AddFile("in.txt", "ab");
    api.AddFile("out.txt", "old");
    api.command_line = u"wexlor " + std::u16string(arguments);
    EXPECT_THROW(ProcessEntry(api, {}), sim::ProcessExit);
    EXPECT_EQ(api.exit_status, status);
    EXPECT_EQ(api.open_handles(), 0);  // the console input was closed
  }
}

// Each program's entry point names it; the help screen says that name.
TEST(Process, TheHelpScreenNamesTheProgramItsEntryPointNames) {
  struct Case {
    ProgramName program;
    const char* usage;
    const char* example;
  };
  for (const Case& c : {Case{{}, "   wexlor InFile OutFile [/y] [/? | /h]",
                             "   wexlor /y ascii.txt unicode.txt"},
                        Case{{"Wexlor.exe", "Wexlor"}, "   Wexlor.exe InFile OutFile [/y] [/? | /h]",
                             "   Wexlor /y ascii.txt unicode.txt"}}) {
    sim::SimulatedPlatform api;
    api.command_line = u"wexlor /?";
    EXPECT_THROW(ProcessEntry(api, c.program), sim::ProcessExit);
    const std::vector<std::string> rows = api.Screen();
    ASSERT_GE(rows.size(), 20u);
    EXPECT_EQ(rows[3], c.usage);
    EXPECT_EQ(rows[19], c.example);
  }
}

TEST(Process, RefusesOldSystemsWithAMessageBoxAndNothingElse) {
  sim::SimulatedPlatform api;
  api.platform_id = win::VER_PLATFORM_WIN32_WINDOWS;
  api.command_line = u"wexlor in.txt out.txt";
  EXPECT_THROW(ProcessEntry(api, {}), sim::ProcessExit);
  EXPECT_EQ(api.exit_status, 255u);
  ASSERT_EQ(api.message_boxes.size(), 1u);
  EXPECT_EQ(api.message_boxes[0].text, "Win98 No Support");
  EXPECT_FALSE(api.message_boxes[0].caption_given);
  EXPECT_EQ(api.message_boxes[0].type, 0x12000u);
  EXPECT_TRUE(api.transcript.empty());
  EXPECT_TRUE(api.modes.empty());
}

TEST(Process, FatalFileErrorsEndAtOnceWithoutShutDown) {
  for (win::DWORD error : {win::ERROR_ARENA_TRASHED, win::ERROR_INVALID_BLOCK, win::ERROR_BAD_ENVIRONMENT}) {
    sim::SimulatedPlatform api;
    api.AddFile("in.txt", "ab");
    api.FailCall("ReadFile", error);
    api.command_line = u"wexlor in.txt out.txt";
    EXPECT_THROW(ProcessEntry(api, {}), sim::ProcessExit);
    EXPECT_EQ(api.exit_status, 255u);
    for (const std::string& event : api.transcript) {
      EXPECT_EQ(event.find("Input (ASCII)"), std::string::npos) << event;
    }
  }
}

}  // namespace

// Where names follow Linux rules, "*", "?" and a final ":" are characters:
// the existence check, the question and the open all reach that very file.
TEST(RunConverter, ReservedCharactersAreCharactersWhereTheSystemSaysSo) {
  struct Case {
    std::u16string arguments;
    std::int32_t status;
    const char* output;  // its name, and what it holds afterwards
    std::string after;
  } cases[] = {
      {u"in*.txt out.txt", StatusOk, "out.txt", kConverted},
      {u"in?.txt out.txt", StatusOk, "out.txt", kConverted},
      {u"in.txt: out.txt", StatusOk, "out.txt", kConverted},
      {u"in.txt: new?.txt", StatusOk, "new?.txt", kConverted},
      {u"/q in.txt: old*.txt", StatusDeclined, "old*.txt", "old"},
      {u"/q in.txt: old:", StatusDeclined, "old:", "old"},
      {u"/y in.txt: old:", StatusOk, "old:", kConverted},
      {u"/y in.txt: in.txt:", StatusDeclined, "in.txt:", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments.begin(), c.arguments.end()));
    Session run;
    run.api.windows_name_rules = false;
    for (const char* name : {"in*.txt", "in?.txt", "in.txt:"}) run.api.AddFile(name, "ab");
    for (const char* name : {"in1.txt", "old*.txt", "oldx.txt", "old:"}) run.api.AddFile(name, "old");
    EXPECT_EQ(run.Start(c.arguments), c.status);
    EXPECT_EQ(run.Bytes(c.output), c.after);
    EXPECT_EQ(run.Position("Do you want"), -1);
    EXPECT_EQ(run.Bytes("in1.txt"), "old");
    EXPECT_EQ(run.Bytes("oldx.txt"), "old");
  }
}

// Under Windows rules such a name is no file, for the check and the open
// alike, wherever a colon stands but a drive's: neither is the input found
// nor the output written, even where a file of that name can be reached.
TEST(RunConverter, ReservedCharactersNameNoFileUnderWindowsRules) {
  struct Case {
    std::u16string arguments;
    std::int32_t status;
    const char* output;
    std::string after;
  } cases[] = {
      {u"/y in.txt: out.txt", StatusFailed, "out.txt", "<missing>"},
      {u"/y in.txt out.txt:", StatusFailed, "out.txt:", "old"},
      {u"/q in.txt out.txt:", StatusFailed, "out.txt:", "old"},
      {u"/y in.txt out.txt:stream", StatusFailed, "out.txt:stream", "old"},
      {u"/y in.txt out*.txt", StatusFailed, "out*.txt", "old"},
      {u"/y in.txt c:out.txt", StatusOk, "c:out.txt", kConverted},
      {u"/y in.txt \\\\.\\c:out.txt", StatusOk, "\\\\.\\c:out.txt", kConverted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments.begin(), c.arguments.end()));
    Session run;
    run.api.AddFile("in.txt", "ab");
    run.api.AddFile("in.txt:", "ab");
    for (const char* name : {"out.txt:", "out.txt:stream", "out*.txt", "c:out.txt", "\\\\.\\c:out.txt"}) {
      run.api.AddFile(name, "old");
    }
    EXPECT_EQ(run.Start(c.arguments), c.status);
    EXPECT_EQ(run.Bytes(c.output), c.after);
    EXPECT_EQ(run.Position("Do you want"), -1);
  }
}

// A name the code page cannot hold as typed is no file at all: never the
// file its best fit or its default character would name. As the input it
// is missing; as the output nothing is read, made or replaced.
TEST(RunConverter, ANameTheCodePageCannotHoldNamesNoFile) {
  struct Case {
    std::u16string arguments;
    std::int32_t status;
    std::string line;  // the line before the cause, or the last one
  } cases[] = {
      {u"/y \u015Cecret.txt out.txt", StatusFailed,
       "Sorry, the input file <?ECRET.TXT> does not exist!"},
      {u"/y in.txt \u015Cecret.txt", StatusFailed,
       "Sorry, the output file <?ECRET.TXT> could not be written completely!"},
      {u"/y in.txt \u4e00.txt", StatusFailed,
       "Sorry, the output file <?.TXT> could not be written completely!"},
      // An unpaired surrogate: bytes that were no character at all.
      {u"/y in.txt report\xDCE9.txt", StatusFailed,
       "Sorry, the output file <REPORT?.TXT> could not be written completely!"},
      // The code page holds it: used as it is.
      {u"/y in.txt caf\u00E9.txt", StatusOk, "Input (ASCII) 2 bytes, Output (UNICODE) 6 bytes."},
  };
  for (const bool windows : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(windows ? "Windows" : "Linux") + " rules, case " +
                   std::to_string(&c - cases));
      Session run;
      run.api.windows_name_rules = windows;
      run.api.AddFile("in.txt", "ab");
      for (const char* name : {"Secret.txt", "?ecret.txt", "?.txt", "report?.txt", "cafe.txt"}) {
        run.api.AddFile(name, "old");
      }
      EXPECT_EQ(run.Start(c.arguments), c.status);
      std::vector<std::string> lines = run.Lines();
      ASSERT_GE(lines.size(), 2u);
      if (c.status == StatusOk) {
        EXPECT_EQ(lines.back(), c.line);
      } else {
        EXPECT_EQ(lines[lines.size() - 2], c.line);
        EXPECT_EQ(lines.back(), "Reason: the code page cannot hold the name as it was typed.");
      }
      for (const char* name : {"Secret.txt", "?ecret.txt", "?.txt", "report?.txt", "cafe.txt"}) {
        EXPECT_EQ(run.Bytes(name), "old") << name;
      }
      EXPECT_FALSE(run.api.Exists("out.txt"));
      EXPECT_EQ(run.Bytes("caf\xC3\xA9.txt"), c.status == StatusOk ? kConverted : "<missing>");
    }
  }
}

// A full-width solidus and Y would become the Y switch by a best fit; it is
// a name, the third, and ignored: the existing output is kept.
TEST(RunConverter, NoSwitchComesOfABestFit) {
  Session run;
  run.api.AddFile("in.txt", "ab");
  run.api.AddFile("out.txt", "old");
  EXPECT_EQ(run.Start(u"/q in.txt out.txt \uFF0F\uFF59"), StatusDeclined);
  EXPECT_EQ(run.Bytes("out.txt"), "old");
}

// A volume that gives every file the index 0 tells nothing of which file
// is which: two files there are not taken for one.
TEST(RunConverter, AFileIndexOfZeroIsNoSameFile) {
  Session run;
  run.api.AddFile("in.txt", "ab").index = 0;
  run.api.AddFile("out.txt", "old").index = 0;
  EXPECT_EQ(run.Start(u"/y in.txt out.txt"), StatusOk);
  EXPECT_EQ(run.Bytes("out.txt"), kConverted);
  EXPECT_EQ(run.Position("is the input file itself!"), -1);
}

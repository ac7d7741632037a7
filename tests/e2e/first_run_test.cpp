// What a user meets the first time, on the real program in a terminal: the
// note when the text was not in the code page, a wildcard's names refused,
// the lines of a run whose streams go to files, --version, and the reason
// given after a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_listing.h"
#include "help_screen.h"
#include "program_run.h"
#include "pty_harness.h"

namespace e2e {
namespace {

// "café crème, naïve" and its line end in Windows-1252, 19 bytes: three
// that UTF-8 does not take, each alone before ASCII.
const std::string kLatin1252 = "caf\xE9 cr\xE8me, na\xEFve\r\n";

std::string Utf16(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The locale's character set, UTF-8, rather than the 1252 of Program.
void UseTheLocale(Program& program) {
  auto& env = program.options.env;
  std::erase_if(env, [](const auto& entry) { return entry.first == "WEXLOR_CODEPAGE"; });
  program.options.Unset("WEXLOR_CODEPAGE");
}

// The rows below the banner.
std::vector<std::string> BelowBanner(const PtyRun& run) {
  std::vector<std::string> lines = Lines(run);
  if (lines.size() < 2) return {};
  return {lines.begin() + 2, lines.end()};
}

// The note follows the report unless quiet; the status and the output are
// those of the same run without it, and text the code page takes has none.
TEST(FirstRun, ANoteSaysHowManyBytesTheCodePageDidNotTake) {
  const std::string utf8 = "caf\xC3\xA9 cr\xC3\xA8me\r\n";
  // The first 1024-byte block ends inside a well-formed character, the
  // second inside a broken one: each counts once, as the whole file.
  std::string blocks = std::string(1023, 'a') + "\xC3\xA9" + std::string(1021, 'b') + "\xE2\x82" +
                       "x\xFF";
  struct Row {
    const char* name;
    std::string code_page;  // empty: the locale's UTF-8
    std::string input;
    bool quiet;
    std::string note;  // empty: none
    std::string output;  // empty: not compared
  } rows[] = {
      {"a Windows-1252 file under UTF-8", "", kLatin1252, false,
       "3 bytes not valid in code page 65001 (UTF-8); WEXLOR_CODEPAGE chooses another.",
       Utf16(u"caf\uFFFD cr\uFFFDme, na\uFFFDve\r\n")},
      {"the same under /q", "", kLatin1252, true, "",
       Utf16(u"caf\uFFFD cr\uFFFDme, na\uFFFDve\r\n")},
      {"the same with WEXLOR_CODEPAGE=1252", "1252", kLatin1252, false, "",
       Utf16(u"caf\u00E9 cr\u00E8me, na\u00EFve\r\n")},
      {"a UTF-8 file under UTF-8", "", utf8, false, "", Utf16(u"caf\u00E9 cr\u00E8me\r\n")},
      // Windows defines every byte of 1252, 81 as U+0081.
      {"a C1 byte of 1252", "1252", "a\x81z", false, "", Utf16(u"a\u0081z")},
      {"blocks cut inside characters", "", blocks, false,
       "3 bytes not valid in code page 65001 (UTF-8); WEXLOR_CODEPAGE chooses another.", ""},
      {"a Shift-JIS lead byte before ASCII", "932", "\x93\xfa\x96\x7b x\x82" "A", false,
       "1 byte not valid in code page 932 (CP932); WEXLOR_CODEPAGE chooses another.",
       Utf16(u"\u65E5\u672C x\uFFFDA")},
      // Code pages whose text goes in pieces: through iconv, and UTF-7.
      {"GB18030", "54936", "ab\xFF" "c", false,
       "1 byte not valid in code page 54936 (GB18030); WEXLOR_CODEPAGE chooses another.", ""},
      {"UTF-7", "65000", "a\x80z", false,
       "1 byte not valid in code page 65000 (UTF-7); WEXLOR_CODEPAGE chooses another.",
       Utf16(u"a\uFFFDz")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program program({"in.txt", "out.txt"});
    if (row.quiet) program.options.argv.insert(program.options.argv.begin() + 1, "/q");
    if (row.code_page.empty()) {
      UseTheLocale(program);
    } else {
      program.options.Set("WEXLOR_CODEPAGE", row.code_page);
    }
    program.dir.Write("in.txt", row.input);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0);
    if (row.quiet) {
      EXPECT_EQ(run.Screen(), "");
    } else {
      const std::vector<std::string> below = BelowBanner(run);
      ASSERT_EQ(below.size(), row.note.empty() ? 1u : 2u) << run.Describe();
      EXPECT_TRUE(below[0].starts_with("Input (ASCII)")) << below[0];
      if (!row.note.empty()) {
        EXPECT_EQ(below[1], row.note);
      }
    }
    EXPECT_TRUE(run.bells().empty());
    if (!row.output.empty()) {
      EXPECT_TRUE(program.dir.Read("out.txt") == row.output) << "the output as without the note";
    }
  }
}

// Random bytes, most of them no UTF-8: the count is the bytes of every
// broken part, as python's decoder reports them one error at a time.
TEST(FirstRun, TheNotesCountIsTheBytesOfEveryBrokenPart) {
  std::string random;
  std::uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1103515245u + 12345u;
    random += static_cast<char>(state >> 24);
  }
  Program program({"in.txt", "out.txt"});
  UseTheLocale(program);
  program.options.columns = 120;  // a count of five digits makes the line longer than 80
  program.dir.Write("in.txt", random);
  const std::string command =
      "python3 -c \"import codecs,sys\n"
      "n=[0]\n"
      "def h(e):\n"
      "    n[0]+=e.end-e.start\n"
      "    return ('\\ufffd', e.end)\n"
      "codecs.register_error('count', h)\n"
      "open(sys.argv[1],'rb').read().decode('utf-8','count')\n"
      "print(n[0])\" " + program.dir.File("in.txt") + " > " + program.dir.File("python");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string expected = program.dir.Read("python");
  ASSERT_FALSE(expected.empty());
  expected.pop_back();  // the line's end
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  const std::vector<std::string> below = BelowBanner(run);
  ASSERT_EQ(below.size(), 2u) << run.Describe();
  EXPECT_EQ(below[1],
            expected + " bytes not valid in code page 65001 (UTF-8); WEXLOR_CODEPAGE chooses another.");
}

// The program's text is light grey on black unless NO_COLOR has a value;
// an empty one is no value.
TEST(FirstRun, ColourUnlessNoColorHasAValue) {
  struct Row {
    const char* value;  // null: not set
    bool colour;
  } rows[] = {{nullptr, true}, {"", true}, {"1", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value == nullptr ? "not set" : row.value);
    Program program({"--version"});
    if (row.value != nullptr) program.options.Set("NO_COLOR", row.value);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    ASSERT_EQ(run.Row(0), kBanner);
    EXPECT_EQ(run.CellAt(0, 0).fg, row.colour ? 7 : kDefault);
    EXPECT_EQ(run.CellAt(0, 0).bg, row.colour ? 0 : kDefault);
  }
}

// A wildcard the shell expanded gives more names than two: refused before
// anything is looked at, asked or made, also with /y and under /q.
TEST(FirstRun, MoreThanTwoNamesAreRefusedBeforeAnythingIsTouched) {
  const std::string refused = "Sorry, the file name <C.TXT> is one too many: give InFile and "
                              "OutFile only!";
  struct Row {
    const char* name;
    const char* script;  // run by bash in the folder; $W is the program
    std::vector<std::string> lines;  // below the banner; empty under /q
  } rows[] = {
      {"*.txt out/ with /y", R"("$W" /y *.txt out/)", {refused}},
      {"*.txt out/ with /q /y", R"("$W" /q /y *.txt out/)", {}},
      {"three names, the second existing: no question", R"("$W" a.txt b.txt c.txt)", {refused}},
      {"the switch behind the names", R"("$W" a.txt b.txt c.txt /y)", {refused}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program program({});
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) program.dir.Write(name, name);
    ASSERT_EQ(mkdir(program.dir.File("out").c_str(), 0755), 0);
    const Listing before = ListOf(program.dir.path());
    program.options.argv = {"/bin/bash", "-c", row.script};
    program.options.Set("W", WEXLOR_BINARY);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 255);
    if (row.lines.empty()) {
      EXPECT_EQ(run.Screen(), "");
    } else {
      EXPECT_EQ(Lines(run).at(0), kBanner);
      EXPECT_EQ(BelowBanner(run), row.lines) << run.Describe();
    }
    EXPECT_EQ(run.bells().size(), 1u);
    ExpectListing(ListOf(program.dir.path()), before);
  }
}

// Both streams going to files: the lines the screen would show are in
// standard error's file as plain text, standard output has only what the
// conversion of "-" writes there, and nothing reaches the terminal.
TEST(FirstRun, PlainLinesWhereNoTerminalShowsThem) {
  const std::string report = "Input (ASCII) 6 bytes, Output (UNICODE) 14 bytes.";
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;  // standard error's file
    std::string out;  // standard output's file
  } rows[] = {
      {"a conversion", {"in.txt", "new.txt"}, 0,
       kBanner + "\n" + kCopyright + "\n" + report + "\n", ""},
      {"a missing input", {"missing.txt", "new.txt"}, 253,
       kBanner + "\n" + kCopyright + "\nSorry, the input file <MISSING.TXT> does not exist!\n",
       ""},
      {"the note, in a UTF-8 locale", {"cafe.txt", "new.txt"}, 0,
       kBanner + "\n" + kCopyright + "\n" +
           "Input (ASCII) 19 bytes, Output (UNICODE) 40 bytes.\n"
           "3 bytes not valid in code page 65001 (UTF-8); WEXLOR_CODEPAGE chooses another.\n",
       ""},
      {"an existing output: no question, No at once", {"in.txt", "old.txt"}, 254,
       kBanner + "\n" + kCopyright + "\nThe output file <OLD.TXT> already exist!\n", ""},
      {"/q", {"/q", "in.txt", "new.txt"}, 0, "", ""},
      {"- as the output", {"in.txt", "-"}, 0,
       kBanner + "\n" + kCopyright + "\n" + report + "\n",
       std::string("\xFF\xFE" "C\0a\0f\0\xE9\0\r\0\n\0", 14)},
      {"a name with an escape and a bell", {"\x1b[2Jx\a.txt", "new.txt"}, 253,
       kBanner + "\n" + kCopyright +
           "\nSorry, the input file <\xE2\x90\x9B[2JX\xE2\x90\x87.TXT> does not exist!\n",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program program(row.arguments);
    if (std::string(row.name).find("UTF-8") != std::string::npos) UseTheLocale(program);
    program.dir.Write("in.txt", "Caf\xE9\r\n");
    program.dir.Write("cafe.txt", kLatin1252);
    program.dir.Write("old.txt", "old");
    program.options.stdout_file = program.dir.File("stdout");
    program.options.stderr_file = program.dir.File("stderr");
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), row.status);
    const std::string err = program.dir.Read("stderr");
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "no escape sequence in the file";
    EXPECT_EQ(err.find('\a'), std::string::npos) << "no bell in the file";
    EXPECT_TRUE(program.dir.Read("stdout") == row.out);
    EXPECT_EQ(run.output(), "") << "nothing on the terminal";
    EXPECT_EQ(program.dir.Read("old.txt"), "old");
  }
}

// --version alone: the version and copyright lines, and nothing else is
// done; with anything beside it, it is a file name like any other.
TEST(FirstRun, VersionAloneShowsTheVersionAndCopyright) {
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> lines;
  } rows[] = {
      {{"--version"}, 0, {kBanner, kCopyright}},
      {{"--VERSION"}, 0, {kBanner, kCopyright}},
      {{"--version", "out.txt"},
       253,
       {kBanner, kCopyright, "Sorry, the input file <--VERSION> does not exist!"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    Program program(row.arguments);
    program.dir.Write("in.txt", "abc");
    const Listing before = ListOf(program.dir.path());
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), row.status);
    EXPECT_EQ(Lines(run), row.lines) << run.Describe();
    EXPECT_EQ(run.bells().size(), row.status == 0 ? 0u : 1u);
    ExpectListing(ListOf(program.dir.path()), before);
  }
}

// After the line that names the file, the system's reason in the
// program's words: a folder where a file was meant, a folder that is not
// there, a device that is full, a reader that went away.
TEST(FirstRun, EachFailureIsFollowedByItsCause) {
  struct Row {
    const char* name;
    const char* script;  // run by bash in the folder; $W is the program
    int status;
    std::vector<std::string> lines;  // below the banner
  } rows[] = {
      {"a folder as the output", R"("$W" in.txt out)", 253,
       {"Input (ASCII) 3 bytes, Output (UNICODE)-1 bytes.",
        "Sorry, the output file <OUT> could not be written completely!",
        "Reason: it is a folder."}},
      {"an output in a folder that does not exist", R"("$W" in.txt nowhere/out.txt)", 253,
       {"Input (ASCII) 3 bytes, Output (UNICODE)-1 bytes.",
        "Sorry, the output file <NOWHERE/OUT.TXT> could not be written completely!",
        "Reason: a folder on its way does not exist."}},
      {"a folder as the input", R"("$W" out new.txt)", 253,
       {"Sorry, the input file <OUT> does not exist!", "Reason: it is a folder."}},
      {"an input below a file", R"("$W" in.txt/x new.txt)", 253,
       {"Sorry, the input file <IN.TXT/X> does not exist!",
        "Reason: a folder on its way does not exist."}},
      {"a full device", R"("$W" /y in.txt /dev/full)", 253,
       {"Input (ASCII) 3 bytes, Output (UNICODE)-1 bytes.",
        "Sorry, the output file </DEV/FULL> could not be written completely!",
        "Reason: no space is left on the disk, or the file size limit is reached."}},
      {"a missing input: no more to say", R"("$W" missing.txt new.txt)", 253,
       {"Sorry, the input file <MISSING.TXT> does not exist!"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program program({});
    program.dir.Write("in.txt", "abc");
    ASSERT_EQ(mkdir(program.dir.File("out").c_str(), 0755), 0);
    program.options.argv = {"/bin/bash", "-c", row.script};
    program.options.Set("W", WEXLOR_BINARY);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), row.status);
    EXPECT_EQ(BelowBanner(run), row.lines) << run.Describe();
    EXPECT_EQ(run.bells().size(), 1u);
    EXPECT_NE(access(program.dir.File("new.txt").c_str(), F_OK), 0);
    EXPECT_NE(access(program.dir.File("out/in.txt").c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace e2e

// The Windows program under Wine in a pseudo-terminal: what the screen
// shows, what becomes of the files and what status the parent sees. Wine's
// console draws the program's screen buffer on the terminal, so the screen
// here is the one a user of the Windows console would see.
//
// Skips when Wine or the built Windows program is not there.
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_listing.h"
#include "help_screen.h"
#include "program_run.h"
#include "pty_harness.h"
#include "wine_prefix.h"

namespace e2e {
namespace {

constexpr int kWineWaitMs = 30000;  // Wine starts slowly on a busy machine

// The second banner line is the maker's notice; it only has to be there.
const std::string kNotice = "<notice>";

std::vector<std::string> Lines(std::vector<std::string> first,
                               const std::vector<std::string>& then = {}) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Wine's ANSI code page here is Windows-1252: the letter é is E9 and the
// euro sign 80, which is U+20AC there and no character in ISO 8859-1.
const std::string kLine = "Caf\xE9 \x80 5\r\n";
const std::string kLineOut = std::string(
    "C\0a\0f\0\xE9\0 \0\xAC\x20 \0"
    "5\0\r\0\n\0",
    20);

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kInput = kLine;
const std::string kOutput = "\xFF\xFE" + kLineOut;
// Under a Japanese locale Wine's ANSI code page is 932: 93 FA 96 7B is
// U+65E5 U+672C, and the lead byte 93 is the last byte of the first block
// of 1024, so the conversion has to carry it into the next.
const std::string kSplitInput = std::string(1023, 'a') + "\x93\xFA\x96\x7B\r\n";
const std::string kSplitOutput = [] {
  std::string out = "\xFF\xFE";
  for (int i = 0; i < 1023; ++i) out += std::string("a\0", 2);
  return out + std::string("\xE5\x65\x2C\x67\r\0\n\0", 8);
}();

// 130 lines of 10 bytes: two blocks of 1024 bytes and the rest.
const std::string kLongInput = Repeated(kLine, 130);
const std::string kLongOutput = "\xFF\xFE" + Repeated(kLineOut, 130);
// Longer than any new output, so that a stale tail would show.
const std::string kOld = Repeated("old destination text\r\n", 10);

const std::string kQuestion = "Do you want to overwrite it (Y/N)?";
const std::string kExists = "The output file <OUT.TXT> already exist!";

// Where two files part, for a failure message that stays readable.
std::string Difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return {};
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  auto hex = [&](const std::string& bytes) {
    std::string out;
    char unit[4];
    for (std::size_t i = at; i < bytes.size() && i < at + 8; ++i) {
      std::snprintf(unit, sizeof unit, "%02X ", static_cast<unsigned char>(bytes[i]));
      out += unit;
    }
    return out;
  };
  return std::to_string(actual.size()) + " bytes where " + std::to_string(expected.size()) +
         " were expected; from offset " + std::to_string(at) + ": " + hex(actual) + "instead of " +
         hex(expected);
}

struct WineCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;                    // in.txt
  std::optional<std::string> existing;  // out.txt before the run
  std::string keys;                     // typed once the question shows
  int status;                           // as the parent sees it
  std::vector<std::string> lines;       // the screen, blank rows at the end cut
  std::optional<std::string> output;    // out.txt afterwards; none: no such file
  std::string locale = "C.UTF-8";       // Wine's ANSI code page follows it
  std::string input_name = "in.txt";    // the name the input is written under
};

// One run of the table; a failed step ends this case only.
void RunCase(const WineCase& test, const std::string& wine, const std::string& program,
             const WinePrefix& prefix) {
  TempDir dir;
  dir.Write(test.input_name, test.input);
  if (test.existing) dir.Write("out.txt", *test.existing);
  RunOptions options;
  options.argv = Argv(wine, Lines({program}, test.arguments));
  options.cwd = dir.path();
  options.Set("LC_ALL", test.locale);
  prefix.AddTo(options);
  prefix.AddLocale(options, test.locale);
  PtyRun run(options);
  ASSERT_TRUE(run.error().empty()) << run.error();
  if (!test.keys.empty()) {
    ASSERT_TRUE(run.WaitForText(kQuestion, kWineWaitMs)) << run.Describe();
    // Wine's console takes the terminal out of its echoing line mode only
    // once the program first looks at its input. Keys typed before that
    // would be echoed by the terminal itself, which a Windows console
    // never does, so they wait for it.
    ASSERT_TRUE(run.WaitUntil([&] { return (run.Modes().c_lflag & ECHO) == 0; }, kWineWaitMs))
        << run.Describe();
    run.Send(test.keys);
  }
  ASSERT_TRUE(run.WaitForExit(kWineWaitMs)) << run.Describe();
  EXPECT_EQ(run.ExitCode(), test.status);

  std::vector<std::string> rows = run.Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  ASSERT_EQ(rows.size(), test.lines.size()) << run.Describe();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (test.lines[i] == kNotice) {
      EXPECT_NE(rows[i].find(" - "), std::string::npos) << "row " << i;
    } else {
      EXPECT_EQ(rows[i], test.lines[i]) << "row " << i;
    }
  }

  if (test.output) {
    EXPECT_EQ(Difference(dir.Read("out.txt"), *test.output), "") << "out.txt";
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.txt"))) << "out.txt was made";
  }
  // Nothing is left beside the two files, such as a replacement that was
  // never put in place.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == test.input_name || name == "out.txt") << name << " left behind";
  }
  EXPECT_EQ(Difference(dir.Read(test.input_name), test.input), "") << "the input is never changed";
}

TEST(WindowsProgramUnderWine, ScreensFilesAndStatuses) {
  const std::string program = WindowsProgram();
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  const WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();

  const std::vector<std::string> help = Lines({kBanner, kNotice}, kWindowsHelp);
  const std::string report = "Input (ASCII) 10 bytes, Output (UNICODE) 22 bytes.";
  const std::string long_report = "Input (ASCII) 1300 bytes, Output (UNICODE) 2602 bytes.";
  const std::string split_report = "Input (ASCII) 1029 bytes, Output (UNICODE) 2056 bytes.";
  const std::string missing = "Sorry, the input file <MISSING.TXT> does not exist!";
  const auto none = std::nullopt;
  // clang-format off
  const WineCase cases[] = {
      {"no arguments: the help screen", {}, kInput, none, "", 0, help, none},
      {"the help switch", {"/?"}, kInput, none, "", 255, help, none},
      {"the help switch wins over quiet", {"/q", "-H"}, kInput, none, "", 255, help, none},
      {"a file name missing", {"in.txt"}, kInput, none, "", 255, help, none},
      {"a conversion", {"in.txt", "out.txt"}, kInput, none, "", 0,
       {kBanner, kNotice, report}, kOutput},
      {"a conversion across blocks", {"in.txt", "out.txt"}, kLongInput, none, "", 0,
       {kBanner, kNotice, long_report}, kLongOutput},
      {"a double-byte character across blocks", {"in.txt", "out.txt"}, kSplitInput, none, "", 0,
       {kBanner, kNotice, split_report}, kSplitOutput, "ja_JP.UTF-8"},
      {"an existing destination, answered y after a key that is no answer",
       {"in.txt", "out.txt"}, kInput, kOld, "xy", 0,
       {kBanner, kNotice, kExists, kQuestion, report}, kOutput},
      {"an existing destination, answered n after Ctrl+C", {"in.txt", "out.txt"}, kInput, kOld,
       "\x03n", 254, {kBanner, kNotice, kExists, kQuestion}, kOld},
      {"an existing destination with /y", {"/y", "in.txt", "out.txt"}, kInput, kOld, "", 0,
       {kBanner, kNotice, report}, kOutput},
      {"an existing destination under /q", {"/q", "in.txt", "out.txt"}, kInput, kOld, "", 254,
       {}, kOld},
      {"quiet and overwrite together", {"/q", "/y", "in.txt", "out.txt"}, kInput, kOld, "", 0,
       {}, kOutput},
      {"a missing input", {"missing.txt", "out.txt"}, kInput, none, "", 253,
       {kBanner, kNotice, missing}, none},
      {"a missing input under /q", {"/q", "missing.txt", "out.txt"}, kInput, none, "", 253, {},
       none},
      // The Windows program keeps its rule: a third name is ignored, since
      // there the shell expands no wildcard.
      {"a third name is ignored", {"/y", "in.txt", "out.txt", "third.txt"}, kInput, none, "", 0,
       {kBanner, kNotice, report}, kOutput},
      {"--version alone", {"--version"}, kInput, none, "", 0, {kBanner, kNotice}, none},
      // Bytes 932 does not take: a lead byte before ASCII, a byte that is
      // no character. Nothing of the program chooses another code page.
      // The system's own conversion: 82 41 one character (U+30FB), FD the
      // private U+F8F1, though MB_ERR_INVALID_CHARS refuses both.
      {"the note of bytes the code page did not take", {"in.txt", "out.txt"},
       "\x93\xFA x\x82" "A\xFD", none, "", 0,
       {kBanner, kNotice, "Input (ASCII) 7 bytes, Output (UNICODE) 12 bytes.",
        "2 bytes not valid in code page 932 (ANSI/OEM Japanese Shift-JIS)."},
       std::string("\xFF\xFE\xE5\x65 \0x\0\xFB\x30\xF1\xF8", 12), "ja_JP.UTF-8"},
  };
  // clang-format on

  for (const WineCase& test : cases) {
    SCOPED_TRACE(test.name);
    RunCase(test, wine, program, prefix);
  }
}

// Both streams going to files, as in a log: the lines the console would
// show are in standard error's file, in the ANSI code page with CR LF, and
// the question is not asked; standard output stays empty.
TEST(WindowsProgramUnderWine, PlainLinesWhereNoConsoleShowsThem) {
  const std::string program = WindowsProgram();
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  const WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();
  struct Row {
    const char* name;
    bool existing;
    int status;
    std::string third;  // the line after the banner
  } rows[] = {
      {"a conversion", false, 0, "Input (ASCII) 10 bytes, Output (UNICODE) 22 bytes."},
      {"an existing output: No at once", true, 254, kExists},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.Write("in.txt", kInput);
    if (row.existing) dir.Write("out.txt", kOld);
    RunOptions options;
    options.argv = Argv(wine, {program, "in.txt", "out.txt"});
    options.cwd = dir.path();
    options.stdout_file = dir.File("stdout");
    options.stderr_file = dir.File("stderr");
    options.Set("LC_ALL", "C.UTF-8");
    prefix.AddTo(options);
    PtyRun run(options);
    ASSERT_TRUE(run.error().empty()) << run.error();
    ASSERT_TRUE(run.WaitForExit(kWineWaitMs)) << run.Describe();
    EXPECT_EQ(run.ExitCode(), row.status);
    const std::string err = dir.Read("stderr");
    EXPECT_EQ(err.rfind(kBanner + "\r\n", 0), 0u) << err;
    EXPECT_NE(err.find("\r\n" + row.third + "\r\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(dir.Read("stdout"), "");
    EXPECT_EQ(Difference(dir.Read("out.txt"), row.existing ? kOld : kOutput), "");
  }
}

// The help switch as people type it, against names that hold its letters,
// and a shown name whose double-byte characters have second bytes in a to z.
TEST(WindowsProgramUnderWine, HelpFormsAndShownNames) {
  const std::string program = WindowsProgram();
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  const WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();
  ASSERT_TRUE(prefix.japanese()) << "localedef could not make ja_JP.UTF-8 (package locales)";

  // The usage line names the program's own file, in as many characters as
  // the line always had.
  ASSERT_EQ(kWindowsHelp[1], "   Wexlor.exe InFile OutFile [/y] [/? | /h]");
  ASSERT_EQ(kWindowsHelp[1].size(), 43u);
  const std::vector<std::string> help = Lines({kBanner, kNotice}, kWindowsHelp);
  const std::string report = "Input (ASCII) 10 bytes, Output (UNICODE) 22 bytes.";
  const auto none = std::nullopt;
  // clang-format off
  const WineCase cases[] = {
      {"/help", {"/help"}, kInput, none, "", 255, help, none},
      {"/Help after two names", {"in.txt", "out.txt", "/Help"}, kInput, none, "", 255, help, none},
      {"-h", {"-h"}, kInput, none, "", 255, help, none},
      {"--help", {"--help"}, kInput, none, "", 255, help, none},
      {"/q /H", {"/q", "/H"}, kInput, none, "", 255, help, none},
      {"a name with -h inside converts", {"my-help.txt", "out.txt"}, kInput, none, "", 0,
       {kBanner, kNotice, report}, kOutput, "C.UTF-8", "my-help.txt"},
      {"a path below /home is a name", {"/home/x/a.txt", "out.txt"}, kInput, none, "", 253,
       {kBanner, kNotice, "Sorry, the input file </HOME/X/A.TXT> does not exist!",
        "Reason: a folder on its way does not exist."},
       none},
      // Katakana te, su, to: 83 65, 83 58, 83 67 in code page 932, their
      // second bytes e and g.
      {"a shown name keeps its double-byte characters",
       {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", "out.txt"}, kInput, none, "", 253,
       {kBanner, kNotice,
        "Sorry, the input file <\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.TXT> does not exist!"},
       none, "ja_JP.UTF-8"},
  };
  // clang-format on

  for (const WineCase& test : cases) {
    SCOPED_TRACE(test.name);
    RunCase(test, wine, program, prefix);
  }
}

// The files of a folder other than `keep`: what a run left behind.
std::vector<std::string> LeftIn(const std::string& folder, const std::vector<std::string>& keep) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) left.push_back(name);
  }
  return left;
}

// A conversion ended by force (SIGKILL to the Windows process) while its
// replacement file is written: the system removes that file, and the
// destination is the old one.
TEST(WindowsProgramUnderWine, AForcedEndLeavesNothingBehind) {
  const std::string program = WindowsProgram();
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  const WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();

  TempDir dir;
  dir.Write("in.txt", std::string(200 << 20, 'a'));
  dir.Write("out.txt", kOld);
  RunOptions options;
  options.argv = Argv(wine, {program, "/y", "in.txt", "out.txt"});
  options.cwd = dir.path();
  prefix.AddTo(options);
  PtyRun run(options);
  ASSERT_TRUE(run.error().empty()) << run.error();
  ASSERT_TRUE(run.WaitUntil([&] { return !LeftIn(dir.path(), {"in.txt", "out.txt"}).empty(); },
                            kWineWaitMs))
      << "no replacement file was seen\n" << run.Describe();
  run.Signal(SIGKILL);
  ASSERT_TRUE(run.WaitForExit(kWineWaitMs)) << run.Describe();
  EXPECT_EQ(run.TermSignal(), SIGKILL);
  // Wine's server closes the dead process's handles a moment later.
  run.WaitUntil([&] { return LeftIn(dir.path(), {"in.txt", "out.txt"}).empty(); }, 5000);
  EXPECT_EQ(LeftIn(dir.path(), {"in.txt", "out.txt"}), std::vector<std::string>{});
  EXPECT_EQ(Difference(dir.Read("out.txt"), kOld), "") << "out.txt";
}

// Another program holds the destination open, with each share mode. Where
// it shares writing, the destination is written where it is, as the
// console program did (a file that another program holds cannot be renamed
// over, whatever it shares); where it does not, the destination cannot be
// opened for writing at all and stays as it was.
TEST(WindowsProgramUnderWine, ADestinationHeldOpenByAnotherProgram) {
  const std::string program = WindowsProgram();
  const std::string holder =
      std::filesystem::path(program).parent_path().string() + "/hold_file.exe";
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(holder, wine); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  const WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();

  const std::string report = "Input (ASCII) 10 bytes, Output (UNICODE) 22 bytes.";
  const std::string refused = "Input (ASCII) 10 bytes, Output (UNICODE)-1 bytes.";
  const std::string message = "Sorry, the output file <OUT.TXT> could not be written completely!";
  const std::string cause = "Reason: another program is using the file.";
  struct Case {
    const char* name;
    int share;  // FILE_SHARE_READ 1, FILE_SHARE_WRITE 2, FILE_SHARE_DELETE 4
    int status;
    std::vector<std::string> lines;
    std::string output;
  } cases[] = {
      {"sharing nothing", 0, 253, {kBanner, kNotice, refused, message, cause}, kOld},
      {"sharing reading", 1, 253, {kBanner, kNotice, refused, message, cause}, kOld},
      {"sharing writing", 2, 0, {kBanner, kNotice, report}, kOutput},
      {"sharing reading and writing", 3, 0, {kBanner, kNotice, report}, kOutput},
      {"sharing deletion", 4, 253, {kBanner, kNotice, refused, message, cause}, kOld},
      {"sharing reading and deletion", 5, 253, {kBanner, kNotice, refused, message, cause}, kOld},
      {"sharing writing and deletion", 6, 0, {kBanner, kNotice, report}, kOutput},
      {"sharing everything", 7, 0, {kBanner, kNotice, report}, kOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("in.txt", kInput);
    dir.Write("out.txt", kOld);
    // The holder, with pipes for its standard streams: it says when it has
    // the file, and lets go when its input ends.
    int to_holder[2];
    int from_holder[2];
    ASSERT_EQ(pipe(to_holder), 0);
    ASSERT_EQ(pipe(from_holder), 0);
    const pid_t held_by = fork();
    if (held_by == 0) {
      dup2(to_holder[0], 0);
      dup2(from_holder[1], 1);
      close(to_holder[1]);
      close(from_holder[0]);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      setenv("WINEPREFIX", prefix.path().c_str(), 1);
      setenv("WINEDEBUG", "-all", 1);
      execl(wine.c_str(), wine.c_str(), holder.c_str(), "out.txt", std::to_string(c.share).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_holder[0]);
    close(from_holder[1]);
    std::string said;
    char buffer[64];
    ssize_t got;
    while (said.find("held") == std::string::npos &&
           (got = read(from_holder[0], buffer, sizeof buffer)) > 0) {
      said.append(buffer, static_cast<std::size_t>(got));
    }
    const bool holding = said.find("held") != std::string::npos;

    RunOptions options;
    options.argv = Argv(wine, {program, "/y", "in.txt", "out.txt"});
    options.cwd = dir.path();
    prefix.AddTo(options);
    std::optional<PtyRun> run;
    if (holding) run.emplace(options);
    const bool exited = holding && run->WaitForExit(kWineWaitMs);
    close(to_holder[1]);
    close(from_holder[0]);
    int status = 0;
    waitpid(held_by, &status, 0);
    ASSERT_TRUE(holding) << "the holder did not open the file";
    ASSERT_TRUE(exited) << run->Describe();
    EXPECT_EQ(run->ExitCode(), c.status) << run->Describe();
    std::vector<std::string> rows = run->Rows();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    ASSERT_EQ(rows.size(), c.lines.size()) << run->Describe();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (c.lines[i] != kNotice) {
        EXPECT_EQ(rows[i], c.lines[i]) << "row " << i;
      }
    }
    EXPECT_EQ(Difference(dir.Read("out.txt"), c.output), "") << "out.txt";
    EXPECT_EQ(LeftIn(dir.path(), {"in.txt", "out.txt"}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Names under the Windows program: the Windows rules stay, and a name is
// never turned into another one on its way through the code page. Each row
// compares every file of the folder afterwards.
struct WineNameRow {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> files;  // made before the run
  std::vector<std::pair<std::string, std::string>> links = {};  // name, target
  int status;
  std::vector<std::string> lines = {};  // the screen below the banner
  Listing after;
};

TEST(WindowsProgramUnderWine, NamesReachTheFileTheyNameOrNone) {
  const std::string program = WindowsProgram();
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  const WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();

  const std::string abc = "abc";
  const std::string converted = Widened(abc);
  const std::string written = "Input (ASCII) 3 bytes, Output (UNICODE) 8 bytes.";
  const std::string not_written = "Input (ASCII) 3 bytes, Output (UNICODE)-1 bytes.";
  const WineNameRow rows[] = {
      // A final colon names no file for the Windows program, for the check
      // and the open alike, though Wine could reach a Linux file so named.
      {.name = "an existing notes: under /q",
       .arguments = {"/q", "in.txt", "notes:"},
       .files = {{"in.txt", abc}, {"notes:", "old"}},
       .status = 253,
       .after = {{"in.txt", File(0644, abc)}, {"notes:", File(0644, "old")}}},
      {.name = "an existing notes: under /y",
       .arguments = {"/y", "in.txt", "notes:"},
       .files = {{"in.txt", abc}, {"notes:", "old"}},
       .status = 253,
       .lines = {not_written, CouldNotWrite("NOTES:"), "Reason: the name is no valid file name."},
       .after = {{"in.txt", File(0644, abc)}, {"notes:", File(0644, "old")}}},
      {.name = "a*b.txt in",
       .arguments = {"a*b.txt", "out.txt"},
       .files = {{"a*b.txt", abc}, {"axb.txt", abc}},
       .status = 253,
       .lines = {DoesNotExist("A*B.TXT"), "Reason: the name is no valid file name."},
       .after = {{"a*b.txt", File(0644, abc)}, {"axb.txt", File(0644, abc)}}},
      {.name = "what?.txt out",
       .arguments = {"/y", "in.txt", "what?.txt"},
       .files = {{"in.txt", abc}, {"whatx.txt", "old"}},
       .status = 253,
       .lines = {not_written, CouldNotWrite("WHAT?.TXT"), "Reason: the name is no valid file name."},
       .after = {{"in.txt", File(0644, abc)}, {"whatx.txt", File(0644, "old")}}},
      // No best fit: the name does not become the other file's.
      {.name = "\u015Cecret.txt out beside Secret.txt, in 1252",
       .arguments = {"/y", "in.txt", "\u015Cecret.txt"},
       .files = {{"in.txt", abc}, {"Secret.txt", "old"}},
       .status = 253,
       .lines = {CouldNotWrite("?ECRET.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = {{"in.txt", File(0644, abc)}, {"Secret.txt", File(0644, "old")}}},
      {.name = "\u015Cecret.txt in beside Secret.txt, in 1252",
       .arguments = {"/y", "\u015Cecret.txt", "out.txt"},
       .files = {{"\u015Cecret.txt", abc}, {"Secret.txt", "xyz"}},
       .status = 253,
       .lines = {DoesNotExist("?ECRET.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = {{"\u015Cecret.txt", File(0644, abc)}, {"Secret.txt", File(0644, "xyz")}}},
      // A link is followed to the file it names, replaced in its own folder.
      {.name = "a link to a file in another folder",
       .arguments = {"/y", "in.txt", "out.txt"},
       .files = {{"in.txt", abc}, {"keep/target.txt", "old"}},
       .links = {{"out.txt", "keep/target.txt"}},
       .status = 0,
       .lines = {written},
       .after = {{"in.txt", File(0644, abc)},
                 {"out.txt", Link("keep/target.txt")},
                 {"keep", Folder(0755)},
                 {"keep/target.txt", File(0644, converted)}}},
      {.name = "a loop of links",
       .arguments = {"/y", "in.txt", "out.txt"},
       .files = {{"in.txt", abc}},
       .links = {{"out.txt", "loop.txt"}, {"loop.txt", "out.txt"}},
       .status = 253,
       .lines = {not_written, CouldNotWrite("OUT.TXT"), "Reason: its links lead round in a loop."},
       .after = {{"in.txt", File(0644, abc)},
                 {"out.txt", Link("loop.txt")},
                 {"loop.txt", Link("out.txt")}}},
  };
  const auto run_row = [&](const WineNameRow& row) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const auto& [name, bytes] : row.files) {
      const std::size_t slash = name.rfind('/');
      if (slash != std::string::npos) {
        std::filesystem::create_directories(dir.File(name.substr(0, slash)));
      }
      dir.Write(name, bytes);
      chmod(dir.File(name).c_str(), 0644);
    }
    for (const auto& [name, target] : row.links) {
      ASSERT_EQ(symlink(target.c_str(), dir.File(name).c_str()), 0);
    }
    RunOptions options;
    options.argv = Argv(wine, Lines({program}, row.arguments));
    options.cwd = dir.path();
    // Wine's ANSI code page follows the locale: Windows-1252 here.
    options.Set("LC_ALL", "C.UTF-8");
    prefix.AddTo(options);
    PtyRun run(options);
    ASSERT_TRUE(run.error().empty()) << run.error();
    ASSERT_TRUE(run.WaitForExit(kWineWaitMs)) << run.Describe();
    EXPECT_EQ(run.ExitCode(), row.status) << run.Describe();
    std::vector<std::string> rows_seen = run.Rows();
    while (!rows_seen.empty() && rows_seen.back().empty()) rows_seen.pop_back();
    if (std::find(row.arguments.begin(), row.arguments.end(), "/q") != row.arguments.end()) {
      EXPECT_TRUE(rows_seen.empty()) << run.Describe();
    } else {
      ASSERT_GE(rows_seen.size(), 2u) << run.Describe();
      EXPECT_EQ(rows_seen[0], kBanner);
      EXPECT_EQ(std::vector<std::string>(rows_seen.begin() + 2, rows_seen.end()), row.lines)
          << run.Describe();
    }
    ExpectListing(ListOf(dir.path()), row.after);
  };
  for (const WineNameRow& row : rows) run_row(row);

  // Names beyond MAX_PATH reach their files, in a folder 365 characters
  // deep: a new output, an existing one, and the input there too.
  std::string deep;
  Listing folders;
  for (int level = 0; level < 6; ++level) {
    deep += (level == 0 ? "" : "/") + std::string(60, 'd');
    folders[deep] = Folder(0755);
  }
  const auto with_folders = [&](Listing listing) {
    listing.insert(folders.begin(), folders.end());
    return listing;
  };
  const std::string out = deep + "/out.txt";
  run_row({.name = "a new output beyond MAX_PATH",
           .arguments = {"/y", "in.txt", out},
           .files = {{"in.txt", abc}, {deep + "/keep.txt", "keep"}},
           .status = 0,
           .lines = {written},
           .after = with_folders({{"in.txt", File(0644, abc)},
                                  {deep + "/keep.txt", File(0644, "keep")},
                                  {out, File(0644, converted)}})});
  run_row({.name = "an existing output beyond MAX_PATH",
           .arguments = {"/y", "in.txt", out},
           .files = {{"in.txt", abc}, {out, "old"}},
           .status = 0,
           .lines = {written},
           .after = with_folders({{"in.txt", File(0644, abc)}, {out, File(0644, converted)}})});
  run_row({.name = "input and output beyond MAX_PATH",
           .arguments = {"/y", deep + "/in.txt", out},
           .files = {{deep + "/in.txt", abc}},
           .status = 0,
           .lines = {written},
           .after = with_folders({{deep + "/in.txt", File(0644, abc)}, {out, File(0644, converted)}})});
  run_row({.name = "the same file beyond MAX_PATH, under /q",
           .arguments = {"/q", "/y", out, out},
           .files = {{out, abc}},
           .status = 254,
           .after = with_folders({{out, File(0644, abc)}})});
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Pipelines under the Windows program: "-" through the standard handles, a
// pipe in and out, a reader that goes away, a file named "-". Each row is a
// bash command, the program in it as "$WINE" "$EXE".
struct WinePipeRow {
  const char* name;
  std::string script;
  std::map<std::string, std::string> files = {};
  int status;
  std::vector<std::string> lines = {};  // the screen below the banner
  Listing after = {};
};

TEST(WindowsProgramUnderWine, Pipelines) {
  const std::string program = WindowsProgram();
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  const WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();

  const std::string abc = "abc";
  const std::string converted = std::string("\xFF\xFE" "a\0b\0c\0", 8);
  const std::string written = "Input (ASCII) 3 bytes, Output (UNICODE) 8 bytes.";
  const std::string big(256 * 1024, 'a');
  const WinePipeRow rows[] = {
      {.name = "- in from a pipe",
       .script = R"(printf abc | "$WINE" "$EXE" - out.txt; exit ${PIPESTATUS[1]})",
       .status = 0,
       .lines = {written},
       .after = {{"out.txt", File(0644, converted)}}},
      {.name = "- in from a file",
       .script = R"("$WINE" "$EXE" - out.txt < in.txt)",
       .files = {{"in.txt", abc}},
       .status = 0,
       .lines = {written},
       .after = {{"in.txt", File(0644, abc)}, {"out.txt", File(0644, converted)}}},
      {.name = "- out to a pipe",
       .script = R"("$WINE" "$EXE" in.txt - | cat > got; exit ${PIPESTATUS[0]})",
       .files = {{"in.txt", abc}},
       .status = 0,
       .lines = {written},
       .after = {{"in.txt", File(0644, abc)}, {"got", File(0644, converted)}}},
      {.name = "- out to a file",
       .script = R"("$WINE" "$EXE" in.txt - > got)",
       .files = {{"in.txt", abc}},
       .status = 0,
       .lines = {written},
       .after = {{"in.txt", File(0644, abc)}, {"got", File(0644, converted)}}},
      {.name = "- in and - out at once",
       .script = R"(printf abc | "$WINE" "$EXE" - - | cat > got; exit ${PIPESTATUS[1]})",
       .status = 0,
       .lines = {written},
       .after = {{"got", File(0644, converted)}}},
      {.name = "- out to a reader that closes early",
       .script = R"("$WINE" "$EXE" big.txt - | head -c 10 > got; exit ${PIPESTATUS[0]})",
       .files = {{"big.txt", big}},
       .status = 253,
       .lines = {"<report>", "Sorry, the output file <-> could not be written completely!",
                 "Reason: the program reading the pipe has ended."},
       .after = {{"big.txt", File(0644, big)},
                 {"got", File(0644, std::string("\xFF\xFE" "a\0a\0a\0a", 10))}}},
      {.name = "standard input a terminal",
       .script = R"("$WINE" "$EXE" - out.txt)",
       .status = 253,
       .lines = {"Sorry, standard input <-> is a terminal!"}},
      {.name = "standard output a terminal",
       .script = R"("$WINE" "$EXE" in.txt -)",
       .files = {{"in.txt", abc}},
       .status = 253,
       .lines = {"Sorry, standard output <-> is a terminal!"},
       .after = {{"in.txt", File(0644, abc)}}},
      {.name = "./- as output",
       .script = R"("$WINE" "$EXE" in.txt ./-)",
       .files = {{"in.txt", abc}},
       .status = 0,
       .lines = {written},
       .after = {{"in.txt", File(0644, abc)}, {"-", File(0644, converted)}}},
  };
  for (const WinePipeRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const auto& [name, bytes] : row.files) {
      dir.Write(name, bytes);
      chmod(dir.File(name).c_str(), 0644);
    }
    RunOptions options;
    options.argv = {"/bin/bash", "-c", row.script};
    options.cwd = dir.path();
    options.Set("WINE", wine);
    options.Set("EXE", program);
    options.Set("LC_ALL", "C.UTF-8");
    prefix.AddTo(options);
    PtyRun run(options);
    ASSERT_TRUE(run.error().empty()) << run.error();
    ASSERT_TRUE(run.WaitForExit(kWineWaitMs)) << run.Describe();
    EXPECT_EQ(run.ExitCode(), row.status) << run.Describe();
    std::vector<std::string> seen = run.Rows();
    while (!seen.empty() && seen.back().empty()) seen.pop_back();
    ASSERT_GE(seen.size(), 2u) << run.Describe();
    EXPECT_EQ(seen[0], kBanner);
    const std::vector<std::string> below(seen.begin() + 2, seen.end());
    ASSERT_EQ(below.size(), row.lines.size()) << run.Describe();
    for (std::size_t i = 0; i < below.size(); ++i) {
      if (row.lines[i] == "<report>") {
        EXPECT_EQ(below[i].rfind("Input (ASCII) ", 0), 0u) << below[i];
      } else {
        EXPECT_EQ(below[i], row.lines[i]) << run.Describe();
      }
    }
    ExpectListing(ListOf(dir.path()), row.after);
  }
}

}  // namespace
}  // namespace e2e

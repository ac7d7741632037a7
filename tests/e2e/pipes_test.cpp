// The program in pipelines, as a user types them at a shell: "-" for
// standard input and output, pipes, process substitution and FIFOs, a
// reader that goes away, a terminal where a file belongs, and the same file
// on both sides. Each row is a bash command run in a pseudo-terminal, the
// program in it as "$W"; afterwards the screen, the status and every file of
// the folder are compared, a pipe's bytes through a file the command fills.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_listing.h"
#include "help_screen.h"
#include "pty_harness.h"

namespace e2e {
namespace {

// What an ASCII text becomes in the output.
std::string Widened(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// A report line whose counts depend on how far a run came (a reader that
// went away while it wrote).
const std::string kSomeReport = "<a report line>";
const std::regex kReportLine(R"(Input \(ASCII\) \d+ bytes, Output \(UNICODE\) \d+ bytes\.)");

struct Row {
  const char* name;
  // Run by bash in the row's folder; "$W" is the program.
  std::string script;
  std::map<std::string, std::string> files = {};
  std::vector<std::string> fifos = {};
  int status;
  // The screen below the banner's two lines; none at all when `quiet`.
  std::vector<std::string> lines = {};
  // Every file of the folder afterwards.
  Listing after = {};
  bool quiet = false;
  std::string code_page = "1252";
  // Typed once the question shows.
  std::string keys = {};
};

void RunRow(const Row& row) {
  SCOPED_TRACE(row.name);
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const auto& [name, bytes] : row.files) {
    dir.Write(name, bytes);
    ASSERT_EQ(chmod(dir.File(name).c_str(), 0644), 0);
  }
  for (const std::string& name : row.fifos) ASSERT_EQ(mkfifo(dir.File(name).c_str(), 0644), 0);
  RunOptions options;
  options.argv = {"/bin/bash", "-c", row.script};
  options.cwd = dir.path();
  options.Set("W", WEXLOR_BINARY);
  options.Set("WEXLOR_CODEPAGE", row.code_page);
  PtyRun run(options);
  ASSERT_TRUE(run.error().empty()) << run.error();
  if (!row.keys.empty()) {
    ASSERT_TRUE(run.WaitForText("Do you want to overwrite it (Y/N)?")) << run.Describe();
    // With standard input a pipe, the terminal stops echoing only once the
    // program reads its first key; a key typed before would be echoed.
    ASSERT_TRUE(run.WaitUntil([&] { return (run.Modes().c_lflag & ECHO) == 0; }))
        << run.Describe();
    run.Send(row.keys);
  }
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), row.status) << run.Describe();
  std::vector<std::string> rows = run.Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  if (row.quiet) {
    EXPECT_TRUE(rows.empty()) << run.Describe();
  } else {
    ASSERT_GE(rows.size(), 2u) << run.Describe();
    EXPECT_EQ(rows[0], kBanner);
    const std::vector<std::string> below(rows.begin() + 2, rows.end());
    ASSERT_EQ(below.size(), row.lines.size()) << run.Describe();
    for (std::size_t i = 0; i < below.size(); ++i) {
      if (row.lines[i] == kSomeReport) {
        EXPECT_TRUE(std::regex_match(below[i], kReportLine)) << below[i];
      } else {
        EXPECT_EQ(below[i], row.lines[i]) << run.Describe();
      }
    }
  }
  ExpectListing(ListOf(dir.path()), row.after);
}

TEST(Pipelines, StandardStreamsPipesAndFifos) {
  // Windows-1252: é is E9, the euro sign 80 is U+20AC.
  const std::string text = "Caf\xE9 \x80\r\n";
  const std::string wide = std::string("\xFF\xFE" "C\0a\0f\0\xE9\0 \0\xAC\x20\r\0\n\0", 18);
  const std::string report = "Input (ASCII) 8 bytes, Output (UNICODE) 18 bytes.";
  const std::string abc = "abc";
  const std::string wide_abc = Widened(abc);
  const std::string abc_report = "Input (ASCII) 3 bytes, Output (UNICODE) 8 bytes.";
  // Twice as long as the output any pipe holds before its reader takes it.
  const std::string big(256 * 1024, 'a');
  const std::string itself_out = "Sorry, the output file <OUT.TXT> is the input file itself!";
  const std::string itself_std = "Sorry, the output file <-> is the input file itself!";
  const Row rows[] = {
      // Standard input.
      {.name = "- in from a pipe",
       .script = R"(printf 'Caf\xe9 \x80\r\n' | "$W" - out.txt; exit ${PIPESTATUS[1]})",
       .status = 0,
       .lines = {report},
       .after = {{"out.txt", File(0644, wide)}}},
      {.name = "- in from a file",
       .script = R"("$W" - out.txt < in.txt)",
       .files = {{"in.txt", text}},
       .status = 0,
       .lines = {report},
       .after = {{"in.txt", File(0644, text)}, {"out.txt", File(0644, wide)}}},
      // The shell's read leaves the file's position after what it took.
      {.name = "- in from a file, from where the shell left it",
       .script = R"({ read -r -n 4 first; "$W" - out.txt; } < in.txt)",
       .files = {{"in.txt", "headabc"}},
       .status = 0,
       .lines = {abc_report},
       .after = {{"in.txt", File(0644, "headabc")}, {"out.txt", File(0644, wide_abc)}}},
      {.name = "- in from a pipe, an existing output answered y",
       .script = R"(printf abc | "$W" - out.txt; exit ${PIPESTATUS[1]})",
       .files = {{"out.txt", "old"}},
       .status = 0,
       .lines = {"The output file <OUT.TXT> already exist!", "Do you want to overwrite it (Y/N)?",
                 abc_report},
       .after = {{"out.txt", File(0644, wide_abc)}},
       .keys = "y"},
      {.name = "- in from a pipe, under /q",
       .script = R"(printf abc | "$W" /q - out.txt; exit ${PIPESTATUS[1]})",
       .status = 0,
       .after = {{"out.txt", File(0644, wide_abc)}},
       .quiet = true},
      {.name = "- in from an empty pipe",
       .script = R"(printf '' | "$W" - out.txt; exit ${PIPESTATUS[1]})",
       .status = 0,
       .lines = {"Input (ASCII) 0 bytes, Output (UNICODE) 2 bytes."},
       .after = {{"out.txt", File(0644, "\xFF\xFE")}}},
      // A device has no count, as when it is named.
      {.name = "- in from /dev/null",
       .script = R"("$W" - out.txt < /dev/null)",
       .status = 0,
       .lines = {"Input (ASCII)-1 bytes, Output (UNICODE) 2 bytes."},
       .after = {{"out.txt", File(0644, "\xFF\xFE")}}},

      // Standard output: only the converted bytes reach it; the screen is
      // reached through standard error.
      {.name = "- out to a pipe",
       .script = R"("$W" in.txt - | cat > got; exit ${PIPESTATUS[0]})",
       .files = {{"in.txt", text}},
       .status = 0,
       .lines = {report},
       .after = {{"in.txt", File(0644, text)}, {"got", File(0644, wide)}}},
      // Written in large pieces, each taken whole by the pipe however it
      // splits them, and counted.
      {.name = "- out to a pipe, a text of several pieces",
       .script = R"("$W" big.txt - | cat > got; exit ${PIPESTATUS[0]})",
       .files = {{"big.txt", big}},
       .status = 0,
       .lines = {"Input (ASCII) 262144 bytes, Output (UNICODE) 524290 bytes."},
       .after = {{"big.txt", File(0644, big)}, {"got", File(0644, Widened(big))}}},
      {.name = "- out to a file",
       .script = R"("$W" in.txt - > got)",
       .files = {{"in.txt", text}},
       .status = 0,
       .lines = {report},
       .after = {{"in.txt", File(0644, text)}, {"got", File(0644, wide)}}},
      {.name = "- out after what the shell wrote there, never cut",
       .script = R"({ printf 'head '; "$W" in.txt -; } > got)",
       .files = {{"in.txt", text}},
       .status = 0,
       .lines = {report},
       .after = {{"in.txt", File(0644, text)}, {"got", File(0644, "head " + wide)}}},
      {.name = "- out appended to a file",
       .script = R"("$W" in.txt - >> got)",
       .files = {{"in.txt", text}, {"got", "older text, longer than the output"}},
       .status = 0,
       .lines = {report},
       .after = {{"in.txt", File(0644, text)},
                 {"got", File(0644, "older text, longer than the output" + wide)}}},
      {.name = "- out under /q, an existing name beside it untouched",
       .script = R"("$W" /q in.txt - | cat > got; exit ${PIPESTATUS[0]})",
       .files = {{"in.txt", abc}, {"-", "old"}},
       .status = 0,
       .after = {{"in.txt", File(0644, abc)}, {"-", File(0644, "old")}, {"got", File(0644, wide_abc)}},
       .quiet = true},
      {.name = "- in and - out at once",
       .script = R"(printf 'Caf\xe9 \x80\r\n' | "$W" - - | cat > got; exit ${PIPESTATUS[1]})",
       .status = 0,
       .lines = {report},
       .after = {{"got", File(0644, wide)}}},

      // Pipes and FIFOs by name.
      {.name = "<(...) as input",
       .script = R"("$W" <(printf 'Caf\xe9 \x80\r\n') out.txt)",
       .status = 0,
       .lines = {report},
       .after = {{"out.txt", File(0644, wide)}}},
      {.name = "a FIFO as input, its writer late",
       .script = R"({ sleep 0.3; printf 'Caf\xe9 \x80\r\n'; } > f & "$W" f out.txt; s=$?; wait; exit $s)",
       .fifos = {"f"},
       .status = 0,
       .lines = {report},
       .after = {{"f", "other"}, {"out.txt", File(0644, wide)}}},
      // Characters cut between the pipe's reads are put together again.
      {.name = "a FIFO in UTF-8, characters in pieces between reads",
       .script = R"({ printf '\xc3'; sleep 0.2; printf '\xa9\xe2\x82'; sleep 0.2; printf '\xac!'; } > f &)"
                 R"( "$W" f out.txt; s=$?; wait; exit $s)",
       .fifos = {"f"},
       .status = 0,
       .lines = {"Input (ASCII) 6 bytes, Output (UNICODE) 8 bytes."},
       .after = {{"f", "other"}, {"out.txt", File(0644, std::string("\xFF\xFE\xE9\0\xAC\x20!\0", 8))}},
       .code_page = "65001"},
      {.name = "a UTF-8 signature in pieces",
       .script = R"({ printf '\xef'; sleep 0.2; printf '\xbb'; sleep 0.2; printf '\xbf''abc'; } |)"
                 R"( "$W" - out.txt; exit ${PIPESTATUS[1]})",
       .status = 0,
       .lines = {"Input (ASCII) 6 bytes, Output (UNICODE) 8 bytes."},
       .after = {{"out.txt", File(0644, wide_abc)}},
       .code_page = "65001"},
      {.name = "UTF-16 in pieces",
       .script = R"({ printf '\xff'; sleep 0.2; printf '\xfea\0'; } | "$W" - out.txt; exit ${PIPESTATUS[1]})",
       .status = 253,
       .lines = {"Sorry, the input file <-> is UTF-16 text already!"}},
      {.name = "a FIFO as output, written where it is without a question",
       .script = R"(cat f > got & "$W" in.txt f; s=$?; wait; exit $s)",
       .files = {{"in.txt", text}},
       .fifos = {"f"},
       .status = 0,
       .lines = {report},
       .after = {{"in.txt", File(0644, text)}, {"f", "other"}, {"got", File(0644, wide)}}},

      // A reader that goes away is a failed write.
      {.name = "- out to a reader that closes early",
       .script = R"("$W" big.txt - | head -c 10 > got; exit ${PIPESTATUS[0]})",
       .files = {{"big.txt", big}},
       .status = 253,
       .lines = {kSomeReport, "Sorry, the output file <-> could not be written completely!",
                 "Reason: the program reading the pipe has ended."},
       .after = {{"big.txt", File(0644, big)}, {"got", File(0644, Widened("aaaa").substr(0, 10))}}},
      {.name = "a FIFO whose reader closes early",
       .script = R"(head -c 10 f > got & "$W" big.txt f; s=$?; wait; exit $s)",
       .files = {{"big.txt", big}},
       .fifos = {"f"},
       .status = 253,
       .lines = {kSomeReport, "Sorry, the output file <F> could not be written completely!",
                 "Reason: the program reading the pipe has ended."},
       .after = {{"big.txt", File(0644, big)}, {"f", "other"}, {"got", File(0644, Widened("aaaa").substr(0, 10))}}},

      // A terminal is no file.
      {.name = "standard input a terminal",
       .script = R"("$W" - out.txt)",
       .status = 253,
       .lines = {"Sorry, standard input <-> is a terminal!"}},
      {.name = "standard output a terminal",
       .script = R"("$W" in.txt -)",
       .files = {{"in.txt", abc}},
       .status = 253,
       .lines = {"Sorry, standard output <-> is a terminal!"},
       .after = {{"in.txt", File(0644, abc)}}},
      {.name = "standard input closed",
       .script = R"("$W" - out.txt <&-)",
       .status = 253,
       .lines = {"Sorry, the input file <-> does not exist!", "Reason: standard input is closed."}},
      {.name = "standard output closed",
       .script = R"("$W" in.txt - >&-)",
       .files = {{"in.txt", abc}},
       .status = 253,
       .lines = {"Input (ASCII) 3 bytes, Output (UNICODE)-1 bytes.",
                 "Sorry, the output file <-> could not be written completely!",
                 "Reason: standard output is closed."},
       .after = {{"in.txt", File(0644, abc)}}},

      // A file named "-" is ./- .
      {.name = "./- as input",
       .script = R"("$W" ./- out.txt)",
       .files = {{"-", abc}},
       .status = 0,
       .lines = {abc_report},
       .after = {{"-", File(0644, abc)}, {"out.txt", File(0644, wide_abc)}}},
      {.name = "./- as output",
       .script = R"("$W" in.txt ./-)",
       .files = {{"in.txt", abc}},
       .status = 0,
       .lines = {abc_report},
       .after = {{"in.txt", File(0644, abc)}, {"-", File(0644, wide_abc)}}},
      {.name = "./- existing, under /q",
       .script = R"("$W" /q in.txt ./-)",
       .files = {{"in.txt", abc}, {"-", "old"}},
       .status = 254,
       .after = {{"in.txt", File(0644, abc)}, {"-", File(0644, "old")}},
       .quiet = true},

      // The same file on both sides, nothing touched.
      {.name = "- out.txt < out.txt",
       .script = R"("$W" - out.txt < out.txt)",
       .files = {{"out.txt", abc}},
       .status = 254,
       .lines = {itself_out},
       .after = {{"out.txt", File(0644, abc)}}},
      {.name = "/y - out.txt < out.txt",
       .script = R"("$W" /y - out.txt < out.txt)",
       .files = {{"out.txt", abc}},
       .status = 254,
       .lines = {itself_out},
       .after = {{"out.txt", File(0644, abc)}}},
      {.name = "in.txt - > in.txt, the shell having emptied it",
       .script = R"("$W" in.txt - > in.txt)",
       .files = {{"in.txt", abc}},
       .status = 254,
       .lines = {itself_std},
       .after = {{"in.txt", File(0644, "")}}},
      {.name = "in.txt - >> in.txt",
       .script = R"("$W" in.txt - >> in.txt)",
       .files = {{"in.txt", abc}},
       .status = 254,
       .lines = {itself_std},
       .after = {{"in.txt", File(0644, abc)}}},
      {.name = "- - < in.txt >> in.txt",
       .script = R"("$W" - - < in.txt >> in.txt)",
       .files = {{"in.txt", abc}},
       .status = 254,
       .lines = {itself_std},
       .after = {{"in.txt", File(0644, abc)}}},
      {.name = "a FIFO as both",
       .script = R"("$W" f f)",
       .fifos = {"f"},
       .status = 254,
       .lines = {"Sorry, the output file <F> is the input file itself!"},
       .after = {{"f", "other"}}},
  };
  for (const Row& row : rows) RunRow(row);
}

// The output to a pipe or a device is written in large pieces; when the
// reader goes away during one, what the pipe took of it before is counted
// all the same, so the report never says less than the reader got.
TEST(Pipelines, AReaderThatLeavesGotNoMoreThanTheReportSays) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  dir.Write("big.txt", std::string(1024 * 1024, 'a'));
  for (const char* script : {R"("$W" big.txt - | head -c 70000 > got; exit ${PIPESTATUS[0]})",
                             R"(head -c 70000 f > got & "$W" big.txt f; s=$?; wait; exit $s)"}) {
    SCOPED_TRACE(script);
    std::remove(dir.File("f").c_str());
    ASSERT_EQ(mkfifo(dir.File("f").c_str(), 0644), 0);
    RunOptions options;
    options.argv = {"/bin/bash", "-c", script};
    options.cwd = dir.path();
    options.Set("W", WEXLOR_BINARY);
    options.Set("WEXLOR_CODEPAGE", "1252");
    PtyRun run(options);
    ASSERT_TRUE(run.error().empty()) << run.error();
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 253) << run.Describe();
    EXPECT_EQ(dir.Read("got").size(), 70000u);
    std::smatch counts;
    std::string screen;
    for (const std::string& line : run.Rows()) screen += line + "\n";
    const std::regex report(R"(Input \(ASCII\) (\d+) bytes, Output \(UNICODE\) (\d+) bytes\.)");
    ASSERT_TRUE(std::regex_search(screen, counts, report)) << screen;
    EXPECT_GE(std::stoull(counts[2].str()), 70000u) << screen;
    EXPECT_LE(std::stoull(counts[2].str()), 2 * std::stoull(counts[1].str()) + 2) << screen;
  }
}

}  // namespace
}  // namespace e2e

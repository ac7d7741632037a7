// The conversion of one file on the simulated platform: the bytes written,
// the report line, and what the caller is told.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/convert.h"
#include "platform/posix/posix_platform.h"
#include "platform/simulated/simulated_platform.h"
#include "support/text.h"

namespace {

using sim::SimFile;
using sim::SimulatedPlatform;
using Outcome = ConversionOutcome;

constexpr win::UINT kQuietErrors = win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;
const std::string kMark = "\xFF\xFE";

// The mark, then each code unit little-endian.
std::string Utf16File(std::u16string_view text) {
  std::string bytes = kMark;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// For input whose every byte is the character of the same number (ASCII
// and the control characters in any single-byte code page).
std::string AsciiFile(const std::string& input) {
  return Utf16File(std::u16string(input.begin(), input.end()));
}

// Whole files are compared without printing them.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, the first difference at offset " << at;
}

struct Conversion {
  explicit Conversion(const char* code_page = "1252") : sim(80, 25, code_page), system(sim) {
    system.console.ConsoleOutputHandle = SimulatedPlatform::kStdOutput;
  }
  Outcome Convert(bool quiet = false, const char* in = "in.txt", const char* out = "out.txt") {
    return ConvertFile(system, in, out, quiet);
  }
  std::string Report() const { return sim.RowText(0); }
  std::string Output() { return sim.Exists("out.txt") ? sim.Find("out.txt")->bytes : "<none>"; }

  SimulatedPlatform sim;
  System system;
};

std::string Line(const char* in, const char* out) {
  return std::string("Input (ASCII)") + in + " bytes, Output (UNICODE)" + out + " bytes.";
}

TEST(ConvertFile, ConvertsWholeFilesAndReportsBothCounts) {
  struct Case {
    const char* name;
    std::string input;
    const char* in;
    const char* out;
  } cases[] = {
      {"empty", "", " 0", " 2"},
      {"one byte", "a", " 1", " 4"},
      {"exactly one block", std::string(1024, 'a'), " 1024", " 2050"},
      {"one block and a byte", std::string(1025, 'a'), " 1025", " 2052"},
      {"1234 bytes", std::string(1234, 'x'), " 1234", " 2470"},
      {"three blocks", std::string(3072, 'y'), " 3072", " 6146"},
      {"control characters", std::string("a\r\nb\rc\nd\0e\x1A" "f\x1A", 13), " 13", " 28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run;
    run.sim.AddFile("in.txt", c.input);
    EXPECT_EQ(run.Convert(), Outcome::Complete);
    EXPECT_TRUE(SameBytes(run.Output(), AsciiFile(c.input)));
    EXPECT_EQ(run.Report(), Line(c.in, c.out));
    EXPECT_EQ(run.sim.cursor().Y, 1);  // the line is ended
    EXPECT_EQ(run.sim.open_handles(), 0);
  }
}

// Read calls are counted by a read that would fail after the expected ones.
TEST(ConvertFile, ReadsOnceMoreOnlyWhenTheLengthIsAMultipleOfTheBlock) {
  struct Case {
    std::size_t length;
    int reads;
  } cases[] = {{0, 1}, {1, 1}, {1023, 1}, {1024, 2}, {1025, 2}, {2048, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    for (int allowed : {c.reads, c.reads - 1}) {
      Conversion run;
      run.sim.AddFile("in.txt", std::string(c.length, 'a'));
      run.sim.FailCall("ReadFile", win::ERROR_READ_FAULT, allowed);
      EXPECT_EQ(run.Convert(), allowed == c.reads ? Outcome::Complete : Outcome::InputFailed);
    }
  }
}

TEST(ConvertFile, ASignatureOfAnotherEncodingIsOrdinaryText) {
  Conversion run;
  run.sim.AddFile("in.txt", "\xEF\xBB\xBFok");
  EXPECT_EQ(run.Convert(), Outcome::Complete);
  EXPECT_TRUE(SameBytes(run.Output(), Utf16File(u"\u00EF\u00BB\u00BFok")));
  EXPECT_EQ(run.Report(), Line(" 5", " 12"));
}

TEST(ConvertFile, QuietPrintsNothingAndWritesTheSame) {
  Conversion run;
  run.sim.AddFile("in.txt", "quiet");
  EXPECT_EQ(run.Convert(true), Outcome::Complete);
  EXPECT_TRUE(SameBytes(run.Output(), AsciiFile("quiet")));
  EXPECT_EQ(run.Report(), "");
  // Nothing reached the console: the only event is the output's commit.
  EXPECT_EQ(run.sim.transcript, std::vector<std::string>{"replace out.txt"});
}

// A character whose bytes a block boundary splits is carried into the next
// block, so the result is the conversion of the whole file at once.
TEST(ConvertFile, CharactersSplitByABlockBoundaryStayWhole) {
  struct Case {
    const char* name;
    const char* code_page;
    std::string input;
    std::u16string expected;
  } cases[] = {
      {"UTF-8, two bytes over the first boundary", "65001",
       std::string(1023, 'a') + "\xC3\xA9" + "z", std::u16string(1023, u'a') + u"\u00E9z"},
      {"UTF-8, three and four bytes over later boundaries", "65001",
       std::string(1022, 'a') + "\xE2\x82\xAC" + std::string(1021, 'b') + "\xF0\x9F\x98\x80" + "c",
       std::u16string(1022, u'a') + u"\u20AC" + std::u16string(1021, u'b') + u"\U0001F600c"},
      {"932, a lead byte at the end of the block", "932",
       std::string(1023, 'a') + "\x82\xA0" + "b", std::u16string(1023, u'a') + u"\u3042b"},
      {"932, pairs all the way over the boundary", "932",
       std::string(1, 'a') + [] {
         std::string pairs;
         for (int i = 0; i < 600; ++i) pairs += "\x82\xA0";
         return pairs;
       }(),
       u"a" + std::u16string(600, u'\u3042')},
      // Only at the true end is an incomplete character converted alone.
      {"UTF-8, cut off at the end of a full block", "65001", std::string(1023, 'a') + "\xC3",
       std::u16string(1023, u'a') + u"\uFFFD"},
      // Under a code page with shift states the state reaches over the end
      // of the block too.
      {"ISO-2022-JP, the shift in one block, its characters in the next", "50220",
       std::string(1021, 'a') + "\x1B$B\x24\x22\x24\x24\x1B(Bz",
       std::u16string(1021, u'a') + u"\u3042\u3044z"},
      {"ISO-2022-JP, an escape cut by the end of the block", "50220",
       std::string(1022, 'a') + "\x1B$B\x24\x22\x1B(B", std::u16string(1022, u'a') + u"\u3042"},
      {"ISO-2022-JP, a block of shift sequences alone", "50220",
       [] {
         std::string escapes;
         while (escapes.size() < 1030) escapes += "\x1B(B";
         return escapes + "x";
       }(),
       u"x"},
      {"UTF-7, a base64 run over the end of the block", "65000",
       std::string(1020, 'a') + "+ZeVnLA-z", std::u16string(1020, u'a') + u"\u65E5\u672Cz"},
      {"UTF-7, a plus sign that ends the block", "65000", std::string(1023, 'a') + "+-b+AOk-",
       std::u16string(1023, u'a') + u"+b\u00E9"},
      {"UTF-7, a broken run over the end of the block, ASCII after it", "65000",
       std::string(1021, 'a') + "+2D0-ABC", std::u16string(1021, u'a') + u"\uFFFDABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run(c.code_page);
    // The expectation is the whole file converted at once.
    ASSERT_EQ(AnsiToWide(run.sim, c.input), c.expected);
    run.sim.AddFile("in.txt", c.input);
    EXPECT_EQ(run.Convert(), Outcome::Complete);
    EXPECT_TRUE(SameBytes(run.Output(), Utf16File(c.expected)));
    EXPECT_EQ(run.Report(), Line((" " + std::to_string(c.input.size())).c_str(),
                                 (" " + std::to_string(2 + 2 * c.expected.size())).c_str()));
  }
}

// After the report, a note of the bytes the code page did not take, as the
// pieces counted them: asked once, after the conversion, and not at all
// when quiet.
TEST(ConvertFile, BytesTheCodePageDidNotTakeAreNotedAfterTheReport) {
  const std::string valid_blocks = std::string(3000, 'a') + "\xC3\xA9";
  std::string one_bad_block = std::string(3000, 'a');
  one_bad_block[1500] = '\xFF';
  one_bad_block[1600] = '\xFE';
  struct Case {
    const char* name;
    const char* code_page;
    std::string input;
    std::string note;  // empty: none
  } cases[] = {
      {"valid UTF-8 in three blocks", "65001", valid_blocks, ""},
      {"two bad bytes in the second of three blocks", "65001", one_bad_block,
       "2 bytes not valid in code page 65001 (UTF-8); WEXLOR_CODEPAGE chooses another."},
      {"a character cut short at the very end", "65001", std::string(1023, 'a') + "\xE2\x82",
       "2 bytes not valid in code page 65001 (UTF-8); WEXLOR_CODEPAGE chooses another."},
      {"a character split by a block boundary, then cut short", "65001",
       std::string(1023, 'a') + "\xE2\x82" "b",
       "2 bytes not valid in code page 65001 (UTF-8); WEXLOR_CODEPAGE chooses another."},
      {"one byte ISO-8859-3 does not define", "ISO-8859-3", "a\xA5z",
       "1 byte not valid in code page 28593 (ISO-8859-3); WEXLOR_CODEPAGE chooses another."},
      {"ISO-2022-JP with a byte it does not take", "50220", std::string(1500, 'a') + "\xA4z",
       "1 byte not valid in code page 50220 (ISO-2022-JP); WEXLOR_CODEPAGE chooses another."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool quiet : {false, true}) {
      Conversion run(c.code_page);
      run.sim.AddFile("in.txt", c.input);
      EXPECT_EQ(run.Convert(quiet), Outcome::Complete);
      EXPECT_TRUE(SameBytes(run.Output(), Utf16File(AnsiToWide(run.sim, c.input))));
      // A long name wraps at the console's 80 columns.
      EXPECT_EQ(run.sim.RowText(1) + run.sim.RowText(2), quiet ? "" : c.note);
      EXPECT_EQ(run.sim.invalid_byte_counts, quiet ? 0 : 1);
    }
  }
  // Where nothing of the program chooses the code page, the note says no
  // more than the count and the code page.
  Conversion run("ISO-8859-3");
  run.system.program.code_page_setting = {};
  run.sim.AddFile("in.txt", "a\xA5\xAEz");
  EXPECT_EQ(run.Convert(), Outcome::Complete);
  EXPECT_EQ(run.sim.RowText(1), "2 bytes not valid in code page 28593 (ISO-8859-3).");
}

// A block of a code page with shift states that cannot be converted ends
// the conversion as a failure; the earlier output stays.
TEST(ConvertFile, APieceThatCannotBeConvertedFailsTheConversion) {
  Conversion run("50220");
  run.sim.AddFile("in.txt", std::string(1500, 'a'));
  run.sim.AddFile("out.txt", "old");
  run.sim.FailCall("ConvertAnsiPiece", win::ERROR_NOT_ENOUGH_MEMORY, 1, 1);
  EXPECT_EQ(run.Convert(), Outcome::OutputFailed);
  EXPECT_EQ(run.Report(), Line(" 1500", " 2050"));
  EXPECT_EQ(run.Output(), "old");
  EXPECT_TRUE(run.sim.replacements.empty());
  EXPECT_EQ(run.sim.open_handles(), 0);
}

// An input that is UTF-16 already is read no further than its first block,
// and the output's name is never opened: no report, no replacement file.
TEST(ConvertFile, AnInputInUtf16OpensNoOutput) {
  for (const std::string mark : {"\xFF\xFE", "\xFE\xFF"}) {
    Conversion run;
    run.sim.AddFile("in.txt", mark + std::string(3000, 'a'));
    run.sim.AddFile("out.txt", "old");
    EXPECT_EQ(run.Convert(), Outcome::AlreadyWide);
    EXPECT_EQ(run.Output(), "old");
    EXPECT_TRUE(run.sim.transcript.empty());
    EXPECT_TRUE(run.sim.replacements.empty());
    EXPECT_EQ(run.sim.open_handles(), 0);
  }
}

// After a failed read nothing more is read; what was held back of the last
// block is converted alone, as at the end of the input: 1023 characters and
// one replacement are written. Being incomplete, the output is discarded.
TEST(ConvertFile, AFailedReadEndsTheConversionWithTheHeldBackBytes) {
  Conversion run("65001");
  run.sim.AddFile("in.txt", std::string(1023, 'a') + "\xC3\xA9" + std::string(500, 'b'));
  run.sim.FailCall("ReadFile", win::ERROR_READ_FAULT, 1, 1);
  EXPECT_EQ(run.Convert(), Outcome::InputFailed);
  EXPECT_EQ(run.Report(), Line(" 1024", " 2050"));
  EXPECT_EQ(run.Output(), "<none>");
  EXPECT_TRUE(run.sim.replacements.empty());
}

// An earlier, longer output keeps no bytes of its own behind the new text,
// whether it is replaced or, in a folder that takes no new file, written
// where it is.
TEST(ConvertFile, NoStaleTailOfAnEarlierOutput) {
  for (bool in_place : {false, true}) {
    Conversion run;
    run.sim.AddFile("in.txt", "abc");
    run.sim.AddFile("out.txt", std::string(5000, 'x'));
    if (in_place) run.sim.FailCall("CreateReplacementFile", win::ERROR_ACCESS_DENIED);
    EXPECT_EQ(run.Convert(), Outcome::Complete);
    EXPECT_TRUE(SameBytes(run.Output(), AsciiFile("abc"))) << in_place;
    EXPECT_EQ(run.Report(), Line(" 3", " 8"));
  }
}

TEST(ConvertFile, FilesThatDoNotOpen) {
  {
    // The mark is written, but an output without its input replaces nothing.
    Conversion run;
    run.sim.AddFile("in.txt", "abc").locked = true;
    run.sim.AddFile("out.txt", "old");
    EXPECT_EQ(run.Convert(), Outcome::InputFailed);
    EXPECT_EQ(run.Report(), Line("-1", " 2"));
    EXPECT_EQ(run.Output(), "old");
  }
  {
    // An input that has vanished is not made anew.
    Conversion run;
    EXPECT_EQ(run.Convert(), Outcome::InputFailed);
    EXPECT_EQ(run.Report(), Line("-1", " 2"));
    EXPECT_FALSE(run.sim.Exists("in.txt"));
    EXPECT_EQ(run.Output(), "<none>");
  }
  {
    // The output is not there to write, yet the input is read to its end.
    Conversion run;
    run.sim.AddFile("in.txt", std::string(1500, 'a'));
    EXPECT_EQ(run.Convert(false, "in.txt", "no-folder/out.txt"), Outcome::OutputFailed);
    EXPECT_EQ(run.Report(), Line(" 1500", "-1"));
    EXPECT_FALSE(run.sim.Exists("no-folder/out.txt"));
  }
  {
    Conversion run;
    run.sim.AddFile("in.txt", "abc");
    run.sim.AddFile("out.txt", "keep").read_only = true;
    EXPECT_EQ(run.Convert(), Outcome::OutputFailed);
    EXPECT_EQ(run.Report(), Line(" 3", "-1"));
    EXPECT_TRUE(SameBytes(run.Output(), "keep"));
  }
  {
    // A device is written, but has no position to report.
    Conversion run;
    run.sim.AddFile("in.txt", "abc");
    run.sim.AddDevice("NUL");
    EXPECT_EQ(run.Convert(false, "in.txt", "NUL"), Outcome::Complete);
    EXPECT_EQ(run.Report(), Line(" 3", "-1"));
  }
}

// Every failure leaves the earlier output as it was; only a complete
// conversion takes its place. The report line is the same either way.
TEST(ConvertFile, InjectedFailures) {
  const std::string input(1500, 'a');
  const std::string old = "the earlier output";
  const std::string converted = AsciiFile(input);
  struct Case {
    const char* name;
    const char* call;
    win::DWORD error;
    int skip;
    int times;
    Outcome outcome;
    const char* in;
    const char* out;
    std::string output;
    bool in_place = false;  // the folder takes no replacement file
  } cases[] = {
      {"input does not open", "CreateFileW", win::ERROR_SHARING_VIOLATION, 0, 1,
       Outcome::InputFailed, "-1", " 2", old},
      // The output's name is looked at before its open is tried.
      {"output does not open", "CreateFileW", win::ERROR_ACCESS_DENIED, 2, 1,
       Outcome::OutputFailed, " 1500", "-1", old},
      {"input cannot seek", "SetFilePointer", win::ERROR_SEEK_ON_DEVICE, 0, 1,
       Outcome::InputFailed, "-1", " 2", old},
      // Not known to be a disk file, the output is written where it is.
      {"file types unknown", "GetFileType", win::ERROR_INVALID_HANDLE, 0, -1,
       Outcome::Complete, "-1", "-1", converted},
      {"first read", "ReadFile", win::ERROR_READ_FAULT, 0, 1,
       Outcome::InputFailed, " 0", " 2", old},
      {"second read", "ReadFile", win::ERROR_READ_FAULT, 1, 1,
       Outcome::InputFailed, " 1024", " 2050", old},
      // The first block is read before the output is opened.
      {"the mark", "WriteFile", win::ERROR_DISK_FULL, 0, 1,
       Outcome::OutputFailed, " 1024", " 0", old},
      // One failed write ends the conversion: no later block stands behind
      // the gap, even though the next write would succeed.
      {"first block", "WriteFile", win::ERROR_DISK_FULL, 1, 1,
       Outcome::OutputFailed, " 1024", " 2", old},
      {"second block", "WriteFile", win::ERROR_DISK_FULL, 2, 1,
       Outcome::OutputFailed, " 1500", " 2050", old},
      // A block is one call; the rest of the input is not read.
      {"first block cannot be converted", "ConvertAnsiPiece", win::ERROR_NOT_ENOUGH_MEMORY, 0,
       1, Outcome::OutputFailed, " 1024", " 2", old},
      {"no room for a replacement file", "CreateReplacementFile", win::ERROR_DISK_FULL, 0, 1,
       Outcome::OutputFailed, " 1500", "-1", old},
      {"the commit", "CommitReplacementFile", win::ERROR_WRITE_FAULT, 0, 1,
       Outcome::OutputFailed, " 1500", " 3002", old},
      // The first two closes are the looks at the output's name, the third
      // the input's.
      {"closing the input", "CloseHandle", win::ERROR_INVALID_HANDLE, 2, 1,
       Outcome::Complete, " 1500", " 3002", converted},
      // Written where it is, the earlier output is lost to a failure, as it
      // always was there; the status says so.
      {"in place: a block", "WriteFile", win::ERROR_DISK_FULL, 1, 1,
       Outcome::OutputFailed, " 1024", " 2", kMark, true},
      {"in place: cutting the output", "SetEndOfFile", win::ERROR_WRITE_FAULT, 0, 1,
       Outcome::OutputFailed, " 1500", " 3002", converted, true},
      {"in place: closing the output", "CloseHandle", win::ERROR_WRITE_FAULT, 3, 1,
       Outcome::OutputFailed, " 1500", " 3002", converted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run;
    run.sim.AddFile("in.txt", input);
    run.sim.AddFile("out.txt", old);
    if (c.in_place) run.sim.FailCall("CreateReplacementFile", win::ERROR_ACCESS_DENIED);
    run.sim.FailCall(c.call, c.error, c.skip, c.times);
    EXPECT_EQ(run.Convert(), c.outcome);
    EXPECT_EQ(run.Report(), Line(c.in, c.out));
    EXPECT_TRUE(SameBytes(run.Output(), c.output));
    EXPECT_EQ(run.sim.open_handles(), 0);
    EXPECT_TRUE(run.sim.replacements.empty());
    EXPECT_EQ(run.sim.files.size(), 2u);  // nothing left behind
  }
}

// A device or a pipe has no file cache to gather its writes: the output
// reaches it whole in a few large writes, and a pipe's count is exact.
TEST(ConvertFile, DevicesAndPipesGetTheWholeOutputInLargeWrites) {
  std::string input;
  for (int i = 0; input.size() < 600000; ++i) input += static_cast<char>('a' + i % 26);
  for (const win::DWORD type : {win::FILE_TYPE_CHAR, win::FILE_TYPE_PIPE}) {
    SCOPED_TRACE(type);
    Conversion run;
    run.sim.AddFile("in.txt", input);
    const SimFile& device = run.sim.AddDevice("dev", type);
    EXPECT_EQ(run.Convert(false, "in.txt", "dev"), Outcome::Complete);
    EXPECT_TRUE(SameBytes(device.received, AsciiFile(input)));
    // The mark, then pieces of 256 KiB: not one write per 1024-byte block.
    EXPECT_LE(device.writes, 1 + 5);
    EXPECT_EQ(run.Report(), Line(" 600000", type == win::FILE_TYPE_PIPE ? " 1200002" : "-1"));
  }
}

// From a pipe to a pipe each block goes on before the next is waited for:
// the reader at the other end is never kept waiting for more input.
TEST(ConvertFile, APipeToAPipePassesEachBlockOnAsItComes) {
  Conversion run;
  run.sim.AddDevice("in", win::FILE_TYPE_PIPE).bytes = std::string(3000, 'a');
  const SimFile& out = run.sim.AddDevice("out", win::FILE_TYPE_PIPE);
  std::vector<std::size_t> seen;  // what the output had when each read began
  run.sim.on_read = [&] { seen.push_back(out.received.size()); };
  EXPECT_EQ(run.Convert(false, "in", "out"), Outcome::Complete);
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 2050, 4098, 6002}));
  EXPECT_TRUE(SameBytes(out.received, AsciiFile(std::string(3000, 'a'))));
}

// A gathered write that fails is the conversion's failure, as a block's
// was: nothing is written after it, and a pipe's count holds only the
// writes that succeeded.
TEST(ConvertFile, AGatheredWriteThatFailsEndsTheConversion) {
  // Pieces of 131072 units: the first is written when block 129 comes, the
  // second when block 257 does, the rest (blocks 257 to 293) at the end.
  const std::string input(300000, 'x');
  struct Case {
    const char* name;
    win::DWORD type;
    int skip;  // successful writes before the failure; the first is the mark
    const char* in;
    const char* out;
    std::size_t received;
  } cases[] = {
      {"a device, the first piece", win::FILE_TYPE_CHAR, 1, " 132096", "-1", 2},
      {"a pipe, the second piece", win::FILE_TYPE_PIPE, 2, " 263168", " 262146", 262146},
      {"a pipe, the last piece at the end", win::FILE_TYPE_PIPE, 3, " 300000", " 524290",
       524290},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run;
    run.sim.AddFile("in.txt", input);
    const SimFile& device = run.sim.AddDevice("dev", c.type);
    run.sim.FailCall("WriteFile", win::ERROR_NO_DATA, c.skip, 1);
    win::DWORD error = 0;
    EXPECT_EQ(ConvertFile(run.system, "in.txt", "dev", false, nullptr, &error),
              Outcome::OutputFailed);
    EXPECT_EQ(error, win::ERROR_NO_DATA);
    EXPECT_EQ(run.Report(), Line(c.in, c.out));
    EXPECT_EQ(device.received.size(), c.received);
    EXPECT_EQ(device.writes, c.skip);
    EXPECT_EQ(run.sim.open_handles(), 0);
  }
}

// Codes 7, 9 and 10 end the process with status 255 from any file call but
// GetFileType, whose answer is used as it comes.
TEST(ConvertFile, CodesOfACorruptedProcessEndIt) {
  struct Case {
    const char* call;
    bool reported;  // the call comes after the report line
    bool in_place = false;
  } cases[] = {{"CreateFileW", false},           {"SetFilePointer", false},
               {"ReadFile", false},              {"WriteFile", false},
               {"CreateReplacementFile", false}, {"CommitReplacementFile", true},
               {"CloseHandle", true},            {"SetEndOfFile", true, true}};
  for (const Case& c : cases) {
    for (win::DWORD code :
         {win::ERROR_ARENA_TRASHED, win::ERROR_INVALID_BLOCK, win::ERROR_BAD_ENVIRONMENT}) {
      SCOPED_TRACE(std::string(c.call) + " " + std::to_string(code));
      Conversion run;
      run.sim.AddFile("in.txt", "abc");
      if (c.in_place) run.sim.FailCall("CreateReplacementFile", win::ERROR_ACCESS_DENIED);
      run.sim.FailCall(c.call, code);
      EXPECT_THROW(run.Convert(), sim::ProcessExit);
      EXPECT_EQ(run.sim.exit_status, 255u);
      EXPECT_EQ(run.Report(), c.reported ? Line(" 3", " 8") : "");
    }
  }
  for (win::DWORD code :
       {win::ERROR_ARENA_TRASHED, win::ERROR_INVALID_BLOCK, win::ERROR_BAD_ENVIRONMENT}) {
    Conversion run;
    run.sim.AddFile("in.txt", "abc");
    run.sim.FailCall("GetFileType", code);
    EXPECT_EQ(run.Convert(), Outcome::Complete) << code;
    EXPECT_FALSE(run.sim.exit_status.has_value()) << code;
    EXPECT_EQ(run.Report(), Line("-1", "-1"));
  }
}

TEST(ConvertFile, EveryFileCallRunsUnderTheQuietErrorMode) {
  Conversion run;
  run.sim.AddFile("in.txt", std::string(3000, 'a'));
  run.sim.error_mode = 0x0002;
  EXPECT_EQ(run.Convert(), Outcome::Complete);
  EXPECT_FALSE(run.sim.error_modes_seen.empty());
  for (win::UINT mode : run.sim.error_modes_seen) EXPECT_EQ(mode, kQuietErrors);
  EXPECT_EQ(run.sim.error_mode, 0x0002u);
}

// The same conversion on the real platform, with real files and devices.
class ConvertFileOnLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wexlor-convert-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* chosen = std::getenv("WEXLOR_CODEPAGE");
    if (chosen != nullptr) saved_code_page_ = chosen;
    setenv("WEXLOR_CODEPAGE", "65001", 1);
    char program[] = "wexlor";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(platform_.Initialise(1, argv), "");
  }
  void TearDown() override {
    if (saved_code_page_) {
      setenv("WEXLOR_CODEPAGE", saved_code_page_->c_str(), 1);
    } else {
      unsetenv("WEXLOR_CODEPAGE");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const char* leaf) const { return (dir_ / leaf).string(); }
  void Put(const char* leaf, const std::string& bytes) const {
    std::ofstream(dir_ / leaf, std::ios::binary) << bytes;
  }
  std::string Contents(const char* leaf) const {
    std::ifstream in(dir_ / leaf, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Outcome Convert(const std::string& in, const std::string& out) {
    return ConvertFile(system_, in, out, false);
  }

  std::filesystem::path dir_;
  std::optional<std::string> saved_code_page_;
  posix::PosixPlatform platform_;
  System system_{platform_};
};

TEST_F(ConvertFileOnLinux, ConvertsAFileAndCutsAnEarlierOutput) {
  std::string input;
  std::u16string expected;
  for (int i = 0; i < 700; ++i) {
    input += "\xC3\xA9\xE2\x82\xAC";  // characters of two and three bytes over every boundary
    expected += u"\u00E9\u20AC";
  }
  Put("in.txt", input);
  Put("out.txt", std::string(20000, 'x'));
  EXPECT_EQ(Convert(Path("in.txt"), Path("out.txt")), Outcome::Complete);
  EXPECT_TRUE(SameBytes(Contents("out.txt"), Utf16File(expected)));
}

TEST_F(ConvertFileOnLinux, DevicesAndFilesThatDoNotOpen) {
  Put("in.txt", "abc");
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    Outcome outcome;
  } cases[] = {
      {"to the null device", Path("in.txt"), "/dev/null", Outcome::Complete},
      {"to a full device", Path("in.txt"), "/dev/full", Outcome::OutputFailed},
      {"into a missing folder", Path("in.txt"), Path("none/out.txt"), Outcome::OutputFailed},
      {"from a missing file", Path("missing.txt"), Path("out.txt"), Outcome::InputFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.in, c.out), c.outcome) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.txt"));
  // Without its input an output is not made.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.txt"));
}

}  // namespace

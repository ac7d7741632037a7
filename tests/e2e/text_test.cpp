// The text itself, on the built program: the input's own mark, inputs that
// are UTF-16 already, and code pages whose shift states reach from one
// 1024-byte block into the next, each file against iconv's conversion of
// the whole file.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "pty_harness.h"

namespace e2e {
namespace {

// What iconv makes of `bytes` in `charset`, as UTF-16LE without a mark;
// `dir` holds the files it works on.
std::string IconvUtf16(const TempDir& dir, const std::string& charset, const std::string& bytes) {
  dir.Write("iconv.in", bytes);
  const std::string command = "iconv -f " + charset + " -t UTF-16LE " + dir.File("iconv.in") +
                              " > " + dir.File("iconv.out");
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return dir.Read("iconv.out");
}

// `utf8` in `charset`, as iconv writes it.
std::string Encoded(const TempDir& dir, const std::string& charset, const std::string& utf8) {
  dir.Write("iconv.in", utf8);
  const std::string command = "iconv -f UTF-8 -t " + charset + " " + dir.File("iconv.in") +
                              " > " + dir.File("iconv.out");
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return dir.Read("iconv.out");
}

std::size_t Entries(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

std::string Report(std::size_t in, std::size_t out) {
  return "Input (ASCII) " + std::to_string(in) + " bytes, Output (UNICODE) " +
         std::to_string(out) + " bytes.";
}

// Under UTF-8, EF BB BF in front is the input's own mark: the output has
// one mark, and the report still counts every byte read and written.
// Anywhere else, and under any other code page, those bytes are text.
TEST(Text, TheInputsOwnMarkIsNotConvertedAgain) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string long_text;
  while (long_text.size() < 3000) long_text += "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\n";
  struct Case {
    const char* name;
    const char* code_page;
    std::string input;
    std::string expected;  // the output behind FF FE
  };
  const Case cases[] = {
      {"mark in front", "65001", bom + "Gr\xC3\xBC\xC3\x9F" "e\r\n",
       std::string("G\0r\0\xFC\0\xDF\0e\0\r\0\n\0", 14)},
      {"only the mark", "65001", bom, ""},
      {"the mark twice: the second is text", "65001", bom + bom + "x",
       std::string("\xFF\xFEx\0", 4)},
      {"in the middle it is text", "65001", "a" + bom + "b", std::string("a\0\xFF\xFE" "b\0", 6)},
      {"at the start of a later block it is text", "65001",
       std::string(1024, 'a') + bom,
       [] {
         std::string out;
         for (int i = 0; i < 1024; ++i) out += std::string("a\0", 2);
         return out + "\xFF\xFE";
       }()},
      {"under 1252 it is three characters", "1252", bom + "a",
       std::string("\xEF\0\xBB\0\xBF\0" "a\0", 8)},
      {"mark in front of several blocks", "65001", bom + long_text, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({"/y", "in.txt", "out.txt"});
    program.options.Set("WEXLOR_CODEPAGE", c.code_page);
    program.dir.Write("in.txt", c.input);
    const std::string expected =
        "\xFF\xFE" + (c.expected.empty() && c.input.size() > bom.size()
                          ? IconvUtf16(program.dir, "UTF-8", c.input.substr(bom.size()))
                          : c.expected);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(program.dir.Read("out.txt") == expected);
    EXPECT_EQ(run.Row(2), Report(c.input.size(), expected.size()));
    EXPECT_TRUE(run.bells().empty());
  }
}

// A file that is UTF-16 already (an earlier output, say) is not converted
// again, under any code page: a message, a bell, status -3, and the
// destination as it was, or still missing.
TEST(Text, AnInputAlreadyInUtf16IsRefused) {
  struct Case {
    const char* name;
    const char* code_page;
    std::string input;
    bool quiet;
    bool older_destination;
  };
  const std::string little = std::string("\xFF\xFEh\0i\0", 6);
  const std::string big = std::string("\xFE\xFF\0h\0i", 6);
  const Case cases[] = {
      {"little-endian, 1252", "1252", little, false, true},
      {"big-endian, 1252", "1252", big, false, true},
      {"little-endian, UTF-8", "65001", little, false, true},
      {"big-endian, UTF-8, quiet", "65001", big, true, true},
      {"little-endian, 932, no destination yet", "932", little, false, false},
      {"big-endian, ISO-2022-JP", "50220", big, false, true},
      {"the mark alone, UTF-7, quiet", "65000", "\xFF\xFE", true, false},
      {"a long UTF-16 file", "1252", "\xFF\xFE" + std::string(5000, 'x'), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"/y", "in.txt", "out.txt"};
    if (c.quiet) arguments.push_back("/q");
    Program program(arguments);
    program.options.Set("WEXLOR_CODEPAGE", c.code_page);
    program.dir.Write("in.txt", c.input);
    if (c.older_destination) program.dir.Write("out.txt", "older");
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 253);
    const std::vector<std::string> lines = Lines(run);
    if (c.quiet) {
      EXPECT_TRUE(lines.empty()) << run.Describe();
    } else {
      ASSERT_EQ(lines.size(), 3u) << run.Describe();
      EXPECT_EQ(lines[2], "Sorry, the input file <IN.TXT> is UTF-16 text already!");
    }
    EXPECT_EQ(run.bells().size(), 1u);
    EXPECT_TRUE(program.dir.Read("in.txt") == c.input);
    if (c.older_destination) {
      EXPECT_EQ(program.dir.Read("out.txt"), "older");
    } else {
      EXPECT_NE(access(program.dir.File("out.txt").c_str(), F_OK), 0);
    }
    EXPECT_EQ(Entries(program.dir.path()), c.older_destination ? 2u : 1u);
  }
}

// A single FF or FE, or the two the other way round in the middle, is text.
TEST(Text, OneByteOfAMarkIsText) {
  struct Case {
    const char* input;
    std::string expected;
  };
  for (const Case& c : {Case{"\xFF", std::string("\xFF\0", 2)},
                        Case{"a\xFF\xFE", std::string("a\0\xFF\0\xFE\0", 6)}}) {
    Program program({"/q", "in.txt", "out.txt"});
    program.dir.Write("in.txt", c.input);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(program.dir.Read("out.txt") == "\xFF\xFE" + c.expected);
  }
}

// Texts of several 1024-byte blocks in code pages whose state or whose
// characters reach over a block's end: each output is iconv's conversion of
// the whole file, byte for byte, behind the mark.
TEST(Text, EveryKindOfCodePageConvertsAsTheWholeFileAtOnce) {
  struct Case {
    const char* name;
    const char* code_page;
    const char* charset;
    std::string utf8;  // the text, written into the code page by iconv
  };
  auto repeated = [](const std::string& piece, const std::string& lead) {
    std::string text = lead;
    while (text.size() < 6000) text += piece;
    return text;
  };
  // Japanese, Chinese and ASCII on one line; a line of CJK alone, which in
  // ISO-2022-JP and UTF-7 is one long shifted run.
  const std::string mixed =
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0 text "
      "\xE3\x81\x8B\xE3\x81\xAA \xE6\xBC\xA2\xE5\xAD\x97, 123.\r\n";
  const std::string run_of_kanji =
      "\xE6\x9D\xB1\xE4\xBA\xAC\xE5\xA4\xA7\xE9\x98\xAA\xE5\x90\x8D\xE5\x8F\xA4\xE5\xB1\x8B";
  const Case cases[] = {
      {"ISO-2022-JP, lines", "50220", "ISO-2022-JP", repeated(mixed, "")},
      {"ISO-2022-JP, lines shifted by one", "50220", "ISO-2022-JP", repeated(mixed, "x")},
      {"ISO-2022-JP, one long run", "50220", "ISO-2022-JP", repeated(run_of_kanji, "x") + "\n"},
      {"UTF-7, lines", "65000", "UTF-7", repeated(mixed, "")},
      {"UTF-7, one long run", "65000", "UTF-7", repeated(run_of_kanji, "ab") + "\n"},
      {"UTF-7, pairs and plus signs", "65000", "UTF-7",
       repeated("a+b \xF0\x9F\x98\x80 \xC3\xA9t\xC3\xA9\n", "")},
      {"EUC-JP", "51932", "EUC-JP", repeated(mixed, "x")},
      {"GB18030", "54936", "GB18030", repeated(mixed + "\xF0\x9F\x98\x80", "")},
      {"GB18030 shifted by two", "54936", "GB18030", repeated(mixed + "\xF0\x9F\x98\x80", "ab")},
      {"Big5", "950", "CP950", repeated("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 abc\n", "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({"/q", "in.txt", "out.txt"});
    program.options.Set("WEXLOR_CODEPAGE", c.code_page);
    const std::string input = Encoded(program.dir, c.charset, c.utf8);
    ASSERT_GT(input.size(), 3 * 1024u);
    program.dir.Write("in.txt", input);
    const std::string expected = "\xFF\xFE" + IconvUtf16(program.dir, c.charset, input);
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(program.dir.Read("out.txt") == expected);
  }
}

// Where iconv stops at a broken UTF-7 run, the text goes on as iconv -c
// has it, with one U+FFFD for each part that leaves out, also over the end
// of a block: ASCII after a broken run stays ASCII.
TEST(Text, BrokenUtf7RunsGoOnAsIconvMinusCHasThem) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t replacements;
  };
  const Case cases[] = {
      {"a lone high surrogate over the end of the block", std::string(1021, 'a') + "+2D0-ABC", 1},
      {"a lone low surrogate", "x+3gE-ABC", 1},
      {"bits that make no code unit, then a byte that is no character", "+AG-x\x80y", 2},
      {"a high surrogate before no low one", std::string(1020, 'b') + "+2D0AQQ-x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({"/q", "in.txt", "out.txt"});
    program.options.Set("WEXLOR_CODEPAGE", "65000");
    program.dir.Write("in.txt", c.input);
    const std::string command = "iconv -c -f UTF-7 -t UTF-16LE " + program.dir.File("in.txt") +
                                " > " + program.dir.File("kept");
    // iconv -c ends with status 1 where it left something out.
    if (std::system(command.c_str()) == -1) ADD_FAILURE() << command;
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0);
    const std::string output = program.dir.Read("out.txt");
    ASSERT_EQ(output.compare(0, 2, "\xFF\xFE"), 0);
    std::string without;
    std::size_t replacements = 0;
    for (std::size_t i = 2; i + 1 < output.size(); i += 2) {
      if (output.compare(i, 2, "\xFD\xFF") == 0) {
        ++replacements;
      } else {
        without += output.substr(i, 2);
      }
    }
    EXPECT_EQ(replacements, c.replacements);
    EXPECT_TRUE(without == program.dir.Read("kept"));
  }
}

}  // namespace
}  // namespace e2e

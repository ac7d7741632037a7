// WEXLOR_WAYS_WITHOUT on the real program: a way it leaves out is refused
// where a code page's prefix asks for it, and the way the program takes by
// itself, lowered, converts every kind as before.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "pty_harness.h"

namespace e2e {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string stderr_text;
  std::string terminal;  // what the program wrote on the terminal
  std::string output;  // out.txt; empty when there is none
  bool has_output = false;
};

// One conversion of `text` under `code_page`, with `without` as
// WEXLOR_WAYS_WITHOUT (nullptr: not set); `quiet`: with /q.
Outcome Convert(const std::string& code_page, const char* without, const std::string& text,
                bool quiet = true) {
  Program program(quiet ? std::vector<std::string>{"/q", "in.txt", "out.txt"}
                        : std::vector<std::string>{"in.txt", "out.txt"});
  program.dir.Write("in.txt", text);
  program.options.Set("WEXLOR_CODEPAGE", code_page);
  if (without != nullptr) {
    program.options.Set("WEXLOR_WAYS_WITHOUT", without);
  } else {
    program.options.Unset("WEXLOR_WAYS_WITHOUT");
  }
  program.options.stderr_file = program.dir.File("stderr");
  PtyRun run(program.options);
  Outcome outcome;
  if (!run.WaitForExit()) {
    ADD_FAILURE() << run.Describe();
    return outcome;
  }
  outcome.exit_code = run.ExitCode();
  outcome.stderr_text = program.dir.Read("stderr");
  outcome.terminal = run.output();
  outcome.has_output = access(program.dir.File("out.txt").c_str(), F_OK) == 0;
  if (outcome.has_output) outcome.output = program.dir.Read("out.txt");
  return outcome;
}

std::string Repeated(const std::string& piece) {
  std::string text;
  while (text.size() < 5000) text += piece;
  return text;
}

const std::string kLatin = Repeated("caf\xE9 na\xEFve \x93quoted\x94 \x80 5 \x85\r\n");

TEST(Ways, AWayLeftOutIsRefusedWhereAPrefixAsksForIt) {
  struct Way {
    const char* word;  // in WEXLOR_WAYS_WITHOUT, and the prefix without its colon
    const char* name;  // as the program names it
  };
  int checked = 0;
  for (const Way& way :
       {Way{"avx512", "AVX-512"}, Way{"avx2", "AVX2"}, Way{"baseline", "baseline"}}) {
    SCOPED_TRACE(way.word);
    const std::string code_page = std::string(way.word) + ":1252";
    const Outcome free = Convert(code_page, nullptr, kLatin);
    if (free.exit_code != 0) {
      // This processor lacks the way: the refusal says so, whatever the list.
      EXPECT_EQ(free.exit_code, 2);
      EXPECT_NE(free.stderr_text.find("lacks"), std::string::npos) << free.stderr_text;
      continue;
    }
    ++checked;
    const std::string refused = "wexlor: " + std::string(way.name) +
                                ": left out by WEXLOR_WAYS_WITHOUT (WEXLOR_CODEPAGE)\n";
    for (const char* without : {way.word, "vector", "avx512,avx2,baseline"}) {
      SCOPED_TRACE(without);
      const Outcome left_out = Convert(code_page, without, kLatin);
      EXPECT_EQ(left_out.exit_code, 2);
      EXPECT_EQ(left_out.stderr_text, refused);
      EXPECT_FALSE(left_out.has_output);
    }
    // Words that leave nothing out, and a way below this one, change nothing.
    for (const char* without : {"", "AVX2,avx-512,bytewise,iconv", "x,,y"}) {
      SCOPED_TRACE(without);
      const Outcome kept = Convert(code_page, without, kLatin);
      EXPECT_EQ(kept.exit_code, 0);
      EXPECT_EQ(kept.output, free.output);
    }
  }
  EXPECT_GT(checked, 0) << "the baseline runs on every processor";
  // The slowest way is never left out.
  const Outcome byte_wise = Convert("bytewise:1252", "vector,bytewise", kLatin);
  EXPECT_EQ(byte_wise.exit_code, 0) << byte_wise.stderr_text;
  EXPECT_EQ(byte_wise.output, Convert("1252", nullptr, kLatin).output);
}

// The way the program takes unless told, lowered to every way down to the
// byte-wise one, converts each kind as the fastest does: valid text and text
// with bytes the code page does not take (the same output, status and
// report).
TEST(Ways, TheLoweredWayConvertsAsTheFastest) {
  struct Case {
    const char* code_page;
    std::string text;
  };
  const std::string japanese =
      Repeated("\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x81\x42 abc\r\n");
  const std::string greeting = Repeated(
      "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80!\n");
  for (const Case& c :
       {Case{"1252", kLatin}, Case{"1251", Repeated("\xEF\xF0\xE8\xE2\xE5\xF2 ")},
        Case{"932", japanese}, Case{"932", japanese + "\x82"}, Case{"65001", greeting},
        Case{"65001", greeting + "\xE2\x82 \xFF" + greeting}}) {
    SCOPED_TRACE(c.code_page);
    const Outcome fastest = Convert(c.code_page, nullptr, c.text, false);
    ASSERT_TRUE(fastest.has_output) << fastest.stderr_text;
    ASSERT_NE(fastest.terminal, "") << "the report of bytes read and written";
    for (const char* without : {"avx512", "avx2", "vector"}) {
      SCOPED_TRACE(without);
      const Outcome lowered = Convert(c.code_page, without, c.text, false);
      EXPECT_EQ(lowered.exit_code, fastest.exit_code);
      EXPECT_EQ(lowered.stderr_text, fastest.stderr_text);
      EXPECT_EQ(lowered.terminal, fastest.terminal);
      EXPECT_TRUE(lowered.output == fastest.output);
    }
  }
}

}  // namespace
}  // namespace e2e

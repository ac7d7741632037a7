#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/process/rebuild_command_line.h"
#include "platform/simulated/simulated_platform.h"
#include "support/command_line.h"

namespace {

// Every argument the tail holds, checked through CommandArg(0) (the whole
// tail) and CommandArg(n) up to and past the last.
void ExpectSplit(std::u16string_view tail, const std::vector<std::u16string>& arguments) {
  sim::SimulatedPlatform platform;
  System system(platform);
  system.command_tail = tail;
  EXPECT_EQ(CommandArg(system, 0), tail);
  const int count = static_cast<int>(arguments.size());
  for (int n = 1; n <= count; ++n) {
    EXPECT_EQ(CommandArg(system, n), arguments[n - 1]) << "argument " << n;
  }
  for (int n : {count + 1, count + 2, 1000}) {
    EXPECT_EQ(CommandArg(system, n), u"") << "argument " << n;
  }
  EXPECT_EQ(CommandArg(system, -1), u"");
}

struct SplitCase {
  const char* name;
  std::u16string tail;
  std::vector<std::u16string> arguments;
};

TEST(CommandArg, SplitsTheTail) {
  const SplitCase cases[] = {
      {"two names", u"in.txt out.txt", {u"in.txt", u"out.txt"}},
      {"runs of blanks", u"in.txt   out.txt  ", {u"in.txt", u"out.txt"}},
      {"quoted with a blank", u"\"my file.txt\" out.txt", {u"my file.txt", u"out.txt"}},
      {"argument right behind a quote", u"\"a b\"c", {u"a b", u"c"}},
      {"quotes inside unquoted", u"a\"b c\"d", {u"a\"b", u"c\"d"}},
      {"empty pair is no argument", u"\"\" in.txt", {u"in.txt"}},
      {"no closing quote", u"\"abc", {u"abc"}},
      {"comma is ordinary", u"a,b", {u"a,b"}},
      {"tab is ordinary", u"a\tb", {u"a\tb"}},
      {"backslash escapes nothing", u"\"C:\\dir\\\" x", {u"C:\\dir\\", u"x"}},
      {"nothing expanded", u"*.txt", {u"*.txt"}},
      {"empty tail", u"", {}},
      {"only empty pairs", u"\"\" \"\"", {}},
      {"last one unclosed", u"in \"last  arg ", {u"in", u"last  arg "}},
      {"quoted keeps tabs and commas", u"\"a\tb, c\" d", {u"a\tb, c", u"d"}},
      {"pair inside unquoted", u"a\"\"b", {u"a\"\"b"}},
      {"empty pair then quoted", u"\"\"\"x\"", {u"x"}},
      {"empty pair then unquoted", u"\"\"x", {u"x"}},
      {"quoted then quoted", u"a  \"b\"\"c\"", {u"a", u"b", u"c"}},
      {"trailing quote of unquoted", u"x\"", {u"x\""}},
      {"lone quote at the end", u"a \"", {u"a"}},
      {"tail starting with a tab", u"\t  x", {u"\t", u"x"}},
      {"non-ASCII", u"caf\u00e9 \"\U0001F600 \u65e5.txt\"", {u"caf\u00e9", u"\U0001F600 \u65e5.txt"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSplit(c.tail, c.arguments);
  }
}

struct ProgramNameCase {
  const char* name;
  std::u16string line;
  std::u16string tail;
};

TEST(FindCommandTail, StepsOverTheProgramName) {
  const ProgramNameCase cases[] = {
      {"quoted with a blank", u"\"C:\\Program Files\\tool.exe\" in.txt out.txt",
       u"in.txt out.txt"},
      {"only blanks behind", u"tool.exe   ", u""},
      {"tab ends the name", u"tool.exe\tin.txt", u"\tin.txt"},
      {"control character ends the name", u"tool\x01x in", u"\x01x in"},
      {"tail right behind the quote", u"\"tool.exe\"in.txt", u"in.txt"},
      {"blanks after the quote", u"\"tool.exe\"   in.txt", u"in.txt"},
      {"name alone", u"tool.exe", u""},
      {"one character", u"t", u""},
      {"trailing blanks kept", u"tool.exe in.txt  ", u"in.txt  "},
      {"empty name", u"   in.txt", u"in.txt"},
      {"empty quoted name", u"\"\" in.txt", u"in.txt"},
      {"leading tab belongs to the name", u"\tx y", u"y"},
      {"quote inside the name", u"to\"ol a b", u"a b"},
      {"empty line", u"", u""},
      {"lone quote", u"\"", u""},
      {"quoted name never closed", u"\"tool.exe in.txt", u""},
      {"line ends at its zero", std::u16string(u"tool.exe\0in.txt", 15), u""},
  };
  for (const ProgramNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string_view tail = FindCommandTail(c.line);
    EXPECT_EQ(tail, c.tail);
    // The tail is the end of the line itself, not a copy.
    const std::u16string_view line(c.line.c_str());
    EXPECT_EQ(tail.data() + tail.size(), line.data() + line.size());
  }
  // The splitting example with a tab: the first argument starts with it.
  sim::SimulatedPlatform platform;
  System system(platform);
  system.command_tail = FindCommandTail(u"tool.exe\tin.txt");
  EXPECT_EQ(CommandArg(system, 1), u"\tin.txt");
}

// The scan stops at the end of the text it is given, even where the memory
// behind it would lead it on.
TEST(FindCommandTail, StaysInsideTheLine) {
  const std::u16string buffer = u"\"tool\" in  b\"c";
  for (std::size_t length : {0, 1, 3, 5, 6, 7, 9, 10, 11, 13}) {
    const std::u16string_view line(buffer.data(), length);
    const std::u16string_view tail = FindCommandTail(line);
    SCOPED_TRACE(length);
    EXPECT_GE(tail.data(), line.data());
    EXPECT_EQ(tail.data() + tail.size(), line.data() + line.size());
  }
  const std::u16string unquoted = u"tool in";
  EXPECT_EQ(FindCommandTail(std::u16string_view(unquoted.data(), 5)), u"");
  EXPECT_EQ(FindCommandTail(std::u16string_view(unquoted.data(), 6)), u"i");
}

// --- Rebuilding the command line from an argument vector -----------------

// Code points as UTF-8 and as UTF-16, written out here independently of the
// program's decoder.
std::string Utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16(std::u32string_view text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::u16string Rebuild(const std::vector<std::string>& arguments, const char* codeset) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return posix::RebuildCommandLine(static_cast<int>(arguments.size()), argv.data(), codeset);
}

// The arguments the program sees on the rebuilt command line.
std::vector<std::u16string> SeenArguments(const std::u16string& line) {
  sim::SimulatedPlatform platform;
  System system(platform);
  system.command_tail = FindCommandTail(line);
  std::vector<std::u16string> seen;
  for (int n = 1;; ++n) {
    std::u16string argument = CommandArg(system, n);
    if (argument.empty()) {
      // Nothing after the first missing one either.
      EXPECT_EQ(CommandArg(system, n + 1), u"");
      return seen;
    }
    seen.push_back(argument);
  }
}

struct RebuildCase {
  const char* name;
  std::vector<std::u32string> argv;
  std::u16string line;
  std::vector<std::u16string> seen;
};

TEST(RebuildCommandLine, WritesWhatTheSplittingGivesBack) {
  const RebuildCase cases[] = {
      {"no arguments", {U"wexlor"}, u"wexlor", {}},
      {"plain", {U"wexlor", U"/y", U"in.txt", U"out.txt"}, u"wexlor /y in.txt out.txt",
       {u"/y", u"in.txt", u"out.txt"}},
      {"blank quoted", {U"wexlor", U"my file.txt", U"out"}, u"wexlor \"my file.txt\" out",
       {u"my file.txt", u"out"}},
      {"only a blank", {U"wexlor", U" "}, u"wexlor \" \"", {u" "}},
      {"tab and comma stay unquoted", {U"wexlor", U"a\tb,c;d"}, u"wexlor a\tb,c;d",
       {u"a\tb,c;d"}},
      {"quote inside stays unquoted", {U"wexlor", U"it\"s", U"x\""}, u"wexlor it\"s x\"",
       {u"it\"s", u"x\""}},
      {"non-ASCII", {U"wexlor", U"caf\u00e9 \U0001F600.txt"},
       u"wexlor \"caf\u00e9 \U0001F600.txt\"", {u"caf\u00e9 \U0001F600.txt"}},
      {"program name with a blank", {U"/opt/my tools/wexlor", U"in"},
       u"\"/opt/my tools/wexlor\" in", {u"in"}},
      {"program name with a tab", {U"./we\txlor", U"in"}, u"\"./we\txlor\" in", {u"in"}},
      {"program name with a quote", {U"./we\"x lor", U"in"}, u"\"./wex lor\" in", {u"in"}},
      {"program name starting with a quote", {U"\"wexlor", U"in"}, u"\"wexlor\" in", {u"in"}},
      {"empty program name", {U"", U"in"}, u"\"\" in", {u"in"}},
      // No argument text can hold both a blank and a quote, nor begin with a
      // quote: such an argument keeps its place, its quotes marked as no
      // characters, so that it names no file rather than another one.
      {"blank and quote", {U"wexlor", U"say \"hi\".txt", U"out"},
       u"wexlor \"say \xDC22hi\xDC22.txt\" out", {u"say \xDC22hi\xDC22.txt", u"out"}},
      {"begins with a quote", {U"wexlor", U"\"a\"b", U"out"}, u"wexlor \xDC22" u"a\xDC22" u"b out",
       {u"\xDC22" u"a\xDC22" u"b", u"out"}},
      {"begins with a quote and a blank", {U"wexlor", U"\"a b", U"out"},
       u"wexlor \"\xDC22" u"a b\" out", {u"\xDC22" u"a b", u"out"}},
      {"only quotes", {U"wexlor", U"\"\"", U"out"}, u"wexlor \xDC22\xDC22 out",
       {u"\xDC22\xDC22", u"out"}},
      // An empty argument cannot be told apart from none: the ones behind
      // it move up.
      {"empty", {U"wexlor", U"", U"out"}, u"wexlor \"\" out", {u"out"}},
  };
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv;
    for (const std::u32string& argument : c.argv) argv.push_back(Utf8(argument));
    const std::u16string line = Rebuild(argv, "UTF-8");
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(SeenArguments(line), c.seen);
  }
}

// What the program is to see of one argument; an empty result means none.
std::u16string ExpectedArgument(const std::u16string& argument) {
  const bool blank = argument.find(u' ') != std::u16string::npos;
  const bool quote = argument.find(u'"') != std::u16string::npos;
  if (!(blank && quote) && !(!argument.empty() && argument[0] == u'"')) return argument;
  std::u16string marked = argument;
  std::replace(marked.begin(), marked.end(), u'"', u'\xDC22');
  return marked;
}

TEST(RebuildCommandLine, GeneratedVectorsComeBackArgumentForArgument) {
  const std::u32string alphabet = U"  \t,;\"\"a.Z\\*?\u00e9\u20ac\u65e5\U0001F600\x01";
  std::mt19937 random(20260101);
  auto pick = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); };
  auto text = [&](int longest) {
    std::u32string out;
    for (int length = pick(longest + 1); length > 0; --length) out += alphabet[pick(static_cast<int>(alphabet.size()))];
    return out;
  };
  int representable = 0;
  int altered = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> argv{Utf8(text(6))};
    std::vector<std::u16string> expected;
    for (int count = pick(6); count > 0; --count) {
      const std::u32string argument = text(8);
      argv.push_back(Utf8(argument));
      const std::u16string want = ExpectedArgument(Utf16(argument));
      (want == Utf16(argument) && !want.empty() ? representable : altered) += 1;
      if (!want.empty()) expected.push_back(want);
    }
    const std::u16string line = Rebuild(argv, "UTF-8");
    ASSERT_EQ(SeenArguments(line), expected) << "round " << round;
  }
  // The generator reached both kinds of argument.
  EXPECT_GT(representable, 0);
  EXPECT_GT(altered, 0);
}

struct DecodeCase {
  const char* codeset;
  std::string bytes;
  std::u16string text;
};

TEST(RebuildCommandLine, DecodesTheCharacterSet) {
  const DecodeCase cases[] = {
      {"UTF-8", "caf\xc3\xa9", u"caf\u00e9"},
      {"UTF-8", "\xf0\x9f\x98\x80", u"\U0001F600"},
      // Each byte that does not decode is marked as no character, U+DC00 +
      // the byte: it must not become U+FFFD, a character that a file's name
      // may hold.
      {"UTF-8", "report\xe9.txt", u"report\xDCE9.txt"},
      {"UTF-8", "a\xff" "b", u"a\xDCFF" u"b"},
      {"UTF-8", "\xe2\x28" "x", u"\xDCE2(x"},
      {"UTF-8", "ab\xe2\x82", u"ab\xDCE2\xDC82"},
      {"UTF-8", "\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},
      {"UTF-8", "\xc0\xaf", u"\xDCC0\xDCAF"},
      {"UTF-8", "\xef\xbf\xbd", u"\uFFFD"},
      {"CP1252", "\x81" "x", u"\xDC81x"},
      // Bytes that decode to a character which the character set writes
      // otherwise (the second of two forms of 932's Roman numeral one):
      // every byte beyond ASCII is marked.
      {"CP932", "\xfa\x4a.txt", u"\xDCFAJ.txt"},
      {"CP932", "\x87\x54.txt", u"\u2160.txt"},
      {"ISO-8859-1", "caf\xe9", u"caf\u00e9"},
      {"CP1252", "\x80" "5", u"\u20ac" "5"},
      {"SHIFT_JIS", "\x93\xfa.txt", u"\u65e5.txt"},
      {"SHIFT_JIS", "x\x93", u"x\xDC93"},
      // An unknown character set is read as UTF-8.
      {"NO-SUCH-CHARSET", "caf\xc3\xa9", u"caf\u00e9"},
      // Longer than one round of the decoder, with a bad byte in the middle.
      {"UTF-8", std::string(300, 'a') + "\xff" + std::string(300, 'b'),
       std::u16string(300, u'a') + u"\xDCFF" + std::u16string(300, u'b')},
      {"ISO-8859-1", std::string(700, '\xe9'), std::u16string(700, u'\u00e9')},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + c.bytes.substr(0, 20));
    EXPECT_EQ(Rebuild({"wexlor", c.bytes}, c.codeset), u"wexlor " + c.text);
  }
}

// The locale's character set, from the environment as the shell sets it.
class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("LC_ALL")) saved_ = value;
    saved_locale_ = std::setlocale(LC_CTYPE, nullptr);
  }
  void TearDown() override {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    std::setlocale(LC_CTYPE, saved_locale_.c_str());
  }
  std::u16string RebuildIn(const char* locale, std::vector<std::string> arguments) {
    setenv("LC_ALL", locale, 1);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return posix::RebuildCommandLine(static_cast<int>(arguments.size()), argv.data());
  }

 private:
  std::optional<std::string> saved_;
  std::string saved_locale_;
};

TEST_F(LocaleEnvironment, PlainAsciiLocaleReadsUtf8) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(RebuildIn(locale, {"wexlor", "caf\xc3\xa9 x", "\xff"}),
              u"wexlor \"caf\u00e9 x\" \xDCFF");
  }
}

}  // namespace

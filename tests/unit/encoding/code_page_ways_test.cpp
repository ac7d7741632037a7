// Every way of converting a code page (vector_ways.h: AVX-512, AVX2, the
// build's own instruction set, byte by byte, iconv alone) gives the same
// text: each way is a test of its own, compared with Windows' table for the
// Windows code pages (code_page_testing.h), with iconv where iconv takes
// the whole text, and with the byte-wise decoders; a way this processor
// lacks is skipped with its reason. The texts are long enough for every
// step of the vector paths, and their characters fall on every side of
// those steps' edges; whole files go through the conversion loop in each
// way.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "code_page_testing.h"
#include "euc_jp_reference.h"
#include "gb18030_reference.h"
#include "converter/convert.h"
#include "platform/encoding/byte_survey.h"
#include "platform/encoding/code_page.h"
#include "platform/encoding/code_page_names.h"
#include "platform/simulated/simulated_platform.h"

namespace {

using encoding::CodePage;


// How each code page's texts are made, and whether iconv alone replaces
// ill-formed input as our decoders do: iconv's own UTF-8 converter replaces
// a byte at a time, not a maximal subpart at a time, and it stops at a
// broken UTF-7 run, where our decoder goes on; the Windows code pages have
// Windows' characters and error rule, iconv its own. `invalid`: pieces
// iconv refuses, among them what only Windows defines.
struct Family {
  const char* name;
  const char* charset;  // as the reference iconv knows it
  bool iconv_agrees_on_ill_formed;
  std::vector<std::string> valid;
  std::vector<std::string> invalid;
  unsigned windows = 0;  // the Windows code page, whose table is the reference
  // Else a reference of the error rule of our own, on any text.
  std::u16string (*rule)(const std::string&) = nullptr;
};

const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      {"65001", "UTF-8", false,
       {"a", "the quick brown fox ", "\n", "\r\n", std::string(1, '\0'), "\xC3\xA9", "\xC3\x9F",
        "\xC2\x80", "\xDF\xBF", "\xE2\x82\xAC", "\xE2\x80\x9C", "\xE6\x97\xA5", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80",
        "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"},
       {"\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xC2", "\xE0\x80\x80", "\xE0\x9F\xBF",
        "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80", "\xFF", "\xE2\x82",
        "\xF0\x9F\x98"}},
      {"1252", "CP1252", false,
       {"a", "plain words ", "\r\n", std::string(1, '\0'), "\xE9", "\xFF", "\x80", "\x93", "\x9F",
        "\xA0", "\x8E"},
       {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}, 1252},
      // Empty pairs with a second byte 80-FF (one U+FFFD for both), and
      // with an ASCII one (read again).
      {"932", "CP932", false,
       {"a", "ascii text ", "\n", "\x82\xA0", "\x93\xFA", "\x96\x7B", "\x81\x40", "\x9F\xFC",
        "\xEA\xA4", "\xB1", "\xDF", "\x5C", "\x7E", "\x88\x9F", "\xE0\x40"},
       {"\x82", "\x85\x40", "\x80", "\xA0", "\xFD", "\x82\x20", "\x81\x7F", "\x85\x82",
        "\x85\xFC", "\x82\xFF"}, 932},
      // The user-defined pairs Windows numbers onto private use.
      {"936", "CP936", false,
       {"a", "ascii text ", "\xC4\xE3", "\xBA\xC3", "\x81\x40", "\xFE\x4F", "\x80"},
       {"\xC4", "\xFF", "\x81\x7F", "\xC4\x20", "\xAA\xA1", "\xF8\xFE", "\xA1\x40", "\xA2\xA1"},
       936},
      // Pairs whose second byte is a letter, and lead bytes whose pair is
      // no character.
      {"949", "CP949", false,
       {"a", "ascii text ", " ", "\xB0\xA1", "\xC7\xD1", "\xB1\xDB", "\x81\x41", "\x81\x61",
        "\xC6\x52", "\xA1\xA1", "\xA1\x41", "\xFD\xFE", "\xC8\xFE"},
       {"\xB0", "\xFF", "\x80", "\xC9", "\x81\x20", "\x81\x7B", "\xC9\xA1", "\xFE\xFE",
        "\xA2\xE8", "\x81\x80"}, 949},
      {"950", "CP950", false,
       {"a", "ascii text ", "\xA4\xA4", "\xA4\x40", "\xF9\xF9", "\xA1\x40"},
       {"\xA4", "\xFF", "\xA4\x20", "\x80", "\xFA\xA1", "\x8E\x40", "\x81\xFE", "\xA3\xC0",
        "\xA4\x80"}, 950},
      // Our decoder's error rule is the double-byte code pages', not iconv's.
      {"51932", "EUC-JP", false,
       {"a", "ascii text ", "\xC6\xFC", "\xA4\xA2", "\x8E\xB1", "\x8E\xDF", "\x8F\xB0\xA1",
        "\x8F\xED\xE3", "\x80", "\x9F"},
       {"\xC6", "\x8F\xB0", "\xFF", "\xA0", "\x8E" "a", "\x8E\xE0", "\xC6\x80", "\xA9\xA1",
        "\x8F\xA1\xA1", "\x8F\x80"},
       0, euc_jp_reference::Decode},
      // One, two and four bytes, the first plane's ranges and the others';
      // every shape of a bad sequence: our rule, not iconv's.
      {"54936", "GB18030", false,
       {"a", "ascii text ", "\n", "\xC4\xE3", "\xBA\xC3", "\x81\x40", "\xFE\xFE", "\xA1\xA1",
        "\xAA\xA1", "\xA8\xBC", "\xFE\x51", "\x81\x30\x81\x30", "\x81\x35\xF4\x37",
        "\x84\x31\x95\x33", "\x84\x31\xA4\x39", "\x95\x32\x82\x36", "\x90\x30\x81\x30",
        "\x94\x39\xDA\x33", "\xE3\x32\x9A\x35"},
       {"\xC4", "\x81\x30", "\x81\x30\x81", "\x81\x30 ", "\x81\x30\x81\x20", "\xFF", "\x80",
        "\x81\xFF", "\x81\x7F", "\x84\x31\xA5\x30", "\xE3\x32\x9A\x36", "\xFE\x39\xFE\x39"},
       0, Gb18030Reference},
      // Every piece goes back to ASCII at its end; a piece cut by the end of
      // a block leaves the next block to begin in the piece's state.
      {"50220", "ISO-2022-JP", true,
       {"a", "ascii text ", "\n", "\x1B$BF|K\x5C\x1B(B", "\x1B(J\x5C~\x1B(B",
        "\x1B$BF|K\x5C\x38l$NJ8>O$G$9!#4A;z$H2>L>$,:.$6$C$F$$$^$9!#El5~Bg:eL>8E20\x1B(B",
        "\x1B$B\x1B(B"},
       {"\x1B$BF", "\x1B$", "\x80", "\x1B$Ba", "\x1B"}},
      {"65000", "UTF-7", false,
       {"a", "ascii text ", "\n", "+-", "+2D3eAA-", "+ZeVnLA-", "a+AOk-",
        "+ZeVnLIqeMG5lh3rgMGcwWTACbyJbVzBoTu5UDTBMbfcwVjBjMGYwRDB+MFkwAmdxTqxZJ5YqVA1T5FxL-"},
       {"\x80", "~", "\\", "+2D0-", "+3gE-", "+AG-", "+"}},
  };
  return families;
}

// A text of random pieces. Round 0 of every three is valid, round 1 mixes
// in the invalid pieces, and round 2 is valid but for an invalid piece at
// its end.
std::string MakeText(const Family& family, std::mt19937& random, int round, std::size_t pieces) {
  std::string text;
  for (std::size_t k = 0; k < pieces; ++k) {
    // Now and then a text with a bad piece only here and there, between
    // long well-formed stretches.
    const bool bad = round % 3 == 1 && random() % (round % 2 == 0 ? 6 : 60) == 0;
    const auto& from = bad ? family.invalid : family.valid;
    text += from[random() % from.size()];
    // Runs of ASCII of every length, so that characters land on every
    // position of a 16-, 32- and 64-byte step.
    if (random() % 3 == 0) text.append(random() % 40, static_cast<char>('A' + random() % 26));
  }
  // Such as a character that the text cuts off, at times right at the end
  // of a 32-byte step, and at times followed by a run of ASCII.
  if (round % 3 == 2) {
    const std::string& last = family.invalid[random() % family.invalid.size()];
    if (random() % 2 == 0) text.append(31 - (text.size() + last.size() + 31) % 32, 'x');
    text += last;
    if (random() % 2 == 0) text.append(32 + random() % 40, 'y');
  }
  return text;
}

// One way of converting, a test of each; skipped where the processor
// lacks it.
class CodePageWays : public testing::TestWithParam<encoding::WayInfo> {
 protected:
  void SetUp() override {
    std::string_view lacking;
    if (!encoding::Runs(GetParam().way, &lacking)) GTEST_SKIP() << lacking;
  }

  std::unique_ptr<CodePage> Open(const Family& family) const {
    std::string error;
    auto code_page = CodePage::Open(std::string(GetParam().prefix) + family.name, &error);
    EXPECT_NE(code_page, nullptr) << GetParam().prefix << family.name << ": " << error;
    return code_page;
  }

  // Whether this way replaces ill-formed input of the family as the
  // byte-wise decoders do.
  bool AgreesOnIllFormed(const Family& family) const {
    return GetParam().way != encoding::Way::kIconv || family.iconv_agrees_on_ill_formed;
  }

  std::string Label(const Family& family) const {
    return std::string(GetParam().prefix) + family.name;
  }

  // The text as the byte-wise decoder converts it, the replacement flag
  // too, in the conversion and in the size query.
  void ExpectAsByteByByte(const CodePage& way, const CodePage& byte_wise, const std::string& text,
                          const std::string& what) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    bool expected_replaced = false;
    byte_wise.Decode(bytes, text.size(), nullptr, 0, &expected_replaced);
    EXPECT_EQ(Hex(ToWide(way, text, GetParam().prefix.data())), Hex(ToWide(byte_wise, text)))
        << what;
    bool replaced = false;
    way.Decode(bytes, text.size(), nullptr, 0, &replaced);
    EXPECT_EQ(replaced, expected_replaced) << what;
  }

  // The Windows double-byte code pages, which go in windows.
  static bool GoesInWindows(const Family& family) {
    return std::string(family.charset).rfind("CP9", 0) == 0;
  }

  // `count` valid pairs of the family, from its `from`th on.
  static std::string RunOfPairs(const Family& family, std::size_t count, std::size_t from) {
    std::vector<std::string> pairs;
    for (const std::string& piece : family.valid) {
      if (piece.size() == 2 && static_cast<unsigned char>(piece[0]) >= 0x80) pairs.push_back(piece);
    }
    std::string run;
    for (std::size_t k = 0; k < count && !pairs.empty(); ++k) run += pairs[(from + k) % pairs.size()];
    return run;
  }

  // What the text must convert to: Windows' table's reading of it for a
  // Windows code page (but iconv alone, which has iconv's), else iconv's
  // where iconv takes the whole text.
  std::optional<std::u16string> Reference(const Family& family, const std::string& text) const {
    if (family.windows != 0 && GetParam().way != encoding::Way::kIconv) {
      std::optional<std::u16string> windows = WindowsReference(family.windows, text);
      EXPECT_TRUE(windows.has_value()) << family.name << ": no table of Windows";
      return windows;
    }
    if (family.rule != nullptr && GetParam().way != encoding::Way::kIconv) return family.rule(text);
    return IconvReference(family.charset, text);
  }
};

TEST_P(CodePageWays, ConvertsATextAsIconvAndTheByteWiseDecodersDo) {
  std::mt19937 random(20240611);
  for (const Family& family : Families()) {
    const std::unique_ptr<CodePage> way = Open(family);
    std::string error;
    const std::unique_ptr<CodePage> byte_wise = CodePage::OpenByteWise(family.name, &error);
    ASSERT_TRUE(way != nullptr && byte_wise != nullptr) << family.name << ": " << error;
    for (int round = 0; round < 400; ++round) {
      const bool ill_formed = round % 3 != 0;
      const std::string text = MakeText(family, random, round, random() % 120);
      const std::optional<std::u16string> iconv = IconvReference(family.charset, text);
      if (!ill_formed) {
        ASSERT_TRUE(iconv.has_value()) << family.name << ": iconv refuses a valid text";
      }
      const std::optional<std::u16string> reference = Reference(family, text);
      const std::u16string converted = ToWide(*way, text, GetParam().prefix.data());
      if (reference) {
        EXPECT_EQ(Hex(converted), Hex(*reference)) << Label(family) << " round " << round;
      } else if (AgreesOnIllFormed(family)) {
        EXPECT_EQ(Hex(converted), Hex(ToWide(*byte_wise, text)))
            << Label(family) << " round " << round;
      }
    }
  }
}

// The double-byte code pages and EUC-JP go 64 bytes at a time, each window beginning
// where the one before ended, or one byte further on when its last byte
// began a pair. Each piece, valid or not, at every place of the first
// three windows (behind pairs, so that a window's last byte is a lead byte
// at times), followed by more pairs or ending the text, and the text cut at
// every length; against the byte-wise decoders, the replacement flag too.
TEST_P(CodePageWays, DoubleBytePiecesAtEveryPlaceOfAWindowConvertAsByteByByte) {
  if (GetParam().way == encoding::Way::kIconv) GTEST_SKIP() << "iconv has no windows";
  for (const Family& family : Families()) {
    // EUC-JP goes in the same windows, with its lead bytes.
    if (!GoesInWindows(family) && family.charset != std::string("EUC-JP")) continue;
    const std::unique_ptr<CodePage> way = Open(family);
    std::string error;
    const std::unique_ptr<CodePage> byte_wise = CodePage::OpenByteWise(family.name, &error);
    ASSERT_TRUE(way != nullptr && byte_wise != nullptr) << family.name << ": " << error;
    std::vector<std::string> pairs;
    for (const std::string& piece : family.valid) {
      if (piece.size() == 2 && static_cast<unsigned char>(piece[0]) >= 0x80) pairs.push_back(piece);
    }
    ASSERT_FALSE(pairs.empty()) << family.name;
    auto run_of_pairs = [&](std::size_t count, std::size_t from) {
      std::string run;
      for (std::size_t k = 0; k < count; ++k) run += pairs[(from + k) % pairs.size()];
      return run;
    };
    std::vector<std::string> pieces = family.invalid;
    pieces.insert(pieces.end(), family.valid.begin(), family.valid.end());
    auto compare = [&](const std::string& text, const std::string& what) {
      ExpectAsByteByByte(*way, *byte_wise, text, Label(family) + ": " + what);
    };
    // The first three windows, and the windows around the 16th, where the
    // AVX-512 way has queued as many windows as it takes at once.
    std::vector<std::size_t> places;
    for (std::size_t place = 0; place < 3 * 64 + 2; ++place) places.push_back(place);
    for (std::size_t place = 15 * 64 + 56; place < 17 * 64 + 2; ++place) places.push_back(place);
    for (const std::size_t place : places) {
      // `place` bytes of pairs, or of pairs and one ASCII byte, in front.
      const std::string front = run_of_pairs(place / 2, place) + (place % 2 ? "a" : "");
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        const std::string what = "piece " + Hex(pieces[p]) + "at " + std::to_string(place);
        compare(front + pieces[p], what + ", at the end");
        compare(front + pieces[p] + run_of_pairs(70, p), what + ", pairs behind it");
      }
    }
    // Three times as many windows as are queued at once, in front.
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      compare(run_of_pairs(3 * 16 * 32, p) + pieces[p] + run_of_pairs(70, p),
              "piece " + Hex(pieces[p]) + "behind 48 windows");
    }
    const std::string text = run_of_pairs(40, 0) + family.invalid[0] + run_of_pairs(40, 1) + "a" +
                             run_of_pairs(60, 2);
    for (std::size_t length = 1; length <= text.size(); ++length) {
      compare(text.substr(0, length), "cut at " + std::to_string(length));
    }
  }
}

// A window of nothing but ASCII begins a run that is widened at once, up to
// its end wherever that falls; the window behind it begins there. Runs of
// every length up to three windows and more, behind double-byte text that
// leaves them at every place of a window, with pairs behind them, a bad
// pair, a lead byte at the very end, or nothing.
TEST_P(CodePageWays, DoubleByteAsciiRunsOfEveryLengthConvertAsByteByByte) {
  if (GetParam().way == encoding::Way::kIconv) GTEST_SKIP() << "iconv has no windows";
  for (const Family& family : Families()) {
    if (!GoesInWindows(family)) continue;
    const std::unique_ptr<CodePage> way = Open(family);
    std::string error;
    const std::unique_ptr<CodePage> byte_wise = CodePage::OpenByteWise(family.name, &error);
    ASSERT_TRUE(way != nullptr && byte_wise != nullptr) << family.name << ": " << error;
    const std::string lead = family.invalid[0];  // a lead byte alone
    ASSERT_EQ(lead.size(), 1u) << family.name;
    for (const std::size_t front : {0, 1, 2, 31, 32, 33, 63, 64, 65, 127}) {
      const std::string before = RunOfPairs(family, front / 2, front) + (front % 2 ? "a" : "");
      for (std::size_t length = 0; length <= 200; ++length) {
        const std::string run(length, static_cast<char>('A' + length % 26));
        const std::string what = Label(family) + ": " + std::to_string(length) +
                                 " ASCII bytes behind " + std::to_string(front);
        ExpectAsByteByByte(*way, *byte_wise, before + run + RunOfPairs(family, 70, length),
                           what + ", pairs behind");
        ExpectAsByteByByte(*way, *byte_wise, before + run, what + ", at the end");
        ExpectAsByteByByte(*way, *byte_wise, before + run + lead, what + ", a lead byte last");
        ExpectAsByteByByte(*way, *byte_wise,
                           before + lead + run + family.invalid.back() + RunOfPairs(family, 40, 1),
                           what + ", a lead byte in front, a bad pair behind");
      }
    }
  }
}

// Every single-byte table the program has, through each way: the tables
// made when the program was built, Windows' own (by number), and tables
// surveyed from iconv when they open, among them EBCDIC's, whose ASCII bytes
// are other characters. Their shapes differ: a range of 32 that differs
// (1252), every byte from 80 on (1251, 1255), bytes the code page lacks
// (ISO-8859-8, TIS-620), none that differs (ISO-8859-1). Texts of dense and sparse
// bytes beyond ASCII and runs of ASCII of every length, against the
// byte-wise way (the replacement flag too) and against Windows' table or
// iconv.
TEST_P(CodePageWays, EverySingleByteTableConvertsAsByteByByteAndTheReferenceDo) {
  if (GetParam().way == encoding::Way::kIconv) GTEST_SKIP() << "iconv has no table";
  struct Table {
    std::string name;
    std::string charset;  // for iconv, where the table is no Windows code page's
  };
  std::vector<Table> tables;
  // A build for another processor carries no tables: the usual ones are
  // named here too, and surveyed when they open.
  std::vector<std::string> charsets = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-7",
                                       "ISO-8859-8", "KOI8-R",     "CP437",      "CP850",
                                       "CP866",      "TIS-620",    "MACINTOSH"};
  for (std::string_view charset : encoding::BuiltInSingleByteCharsets()) {
    if (std::find(charsets.begin(), charsets.end(), charset) == charsets.end()) {
      charsets.emplace_back(charset);
    }
  }
  for (const std::string& charset : charsets) tables.push_back({charset, charset});
  for (unsigned number : {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
    ASSERT_NE(WindowsTableOf(number), nullptr) << number;
    tables.push_back({std::to_string(number), ""});
  }
  for (const char* charset : {"IBM037", "IBM1047", "TCVN", "CP737", "CP775"}) {
    tables.push_back({charset, charset});
  }
  bool ascii_differs = false;
  std::mt19937 random(1255);
  for (const Table& table : tables) {
    std::string error;
    const std::unique_ptr<CodePage> way =
        CodePage::Open(std::string(GetParam().prefix) + table.name, &error);
    const std::unique_ptr<CodePage> byte_wise = CodePage::OpenByteWise(table.name, &error);
    ASSERT_TRUE(way != nullptr && byte_wise != nullptr) << table.name << ": " << error;
    ASSERT_EQ(way->converted_by(), "single-byte table") << table.name;
    const unsigned windows = WindowsTableOf(encoding::WindowsCodePageOf(table.name)) != nullptr
                                 ? encoding::WindowsCodePageOf(table.name)
                                 : 0;
    ascii_differs = ascii_differs || ToWide(*byte_wise, "A") != u"A";
    // The bytes beyond ASCII the table has, and those it lacks.
    std::string high;
    for (int value = 0x80; value < 0x100; ++value) high += static_cast<char>(value);
    for (int round = 0; round < 60; ++round) {
      std::string text;
      const bool dense = round % 2 == 0;
      while (text.size() < static_cast<std::size_t>(round * 7 % 300)) {
        const unsigned choice = random() % 8;
        if (choice < 3) {
          const std::size_t count = random() % (dense ? 3 : 70);
          text.append(count, static_cast<char>('a' + random() % 26));
        } else if (choice < 6 || dense) {
          for (unsigned k = random() % 12; k > 0; --k) text += high[random() % high.size()];
        } else {
          text += static_cast<char>(random() % 256);
        }
      }
      if (round == 59) {
        // Every byte, twice, in no order.
        for (int value = 0; value < 512; ++value) text += static_cast<char>(value % 256);
        std::shuffle(text.begin(), text.end(), random);
      }
      const std::string label = std::string(GetParam().prefix) + table.name + " round " + std::to_string(round);
      const std::u16string expected = ToWide(*byte_wise, text);
      EXPECT_EQ(Hex(ToWide(*way, text, GetParam().prefix.data())), Hex(expected)) << label;
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
      std::u16string room(text.size() + 1, u'\0');
      bool replaced = false;
      bool expected_replaced = false;
      way->Decode(bytes, text.size(), room.data(), room.size(), &replaced);
      byte_wise->Decode(bytes, text.size(), room.data(), room.size(), &expected_replaced);
      EXPECT_EQ(replaced, expected_replaced) << label;
      EXPECT_EQ(expected_replaced, expected.find(u'\uFFFD') != std::u16string::npos) << label;
      // A Windows code page by its name too (CP864's 25 is Windows' %).
      const std::optional<std::u16string> reference =
          windows != 0 ? WindowsReference(windows, text) : IconvReference(table.charset, text);
      if (windows != 0) {
        ASSERT_TRUE(reference.has_value()) << label;
      }
      // iconv joins a letter and its mark in CP1258 and TCVN, one unit
      // for two bytes; the table keeps one unit a byte, as Windows does.
      if (reference && reference->size() == text.size()) {
        EXPECT_EQ(Hex(expected), Hex(*reference)) << label;
      }
    }
  }
  EXPECT_TRUE(ascii_differs) << "no table whose ASCII bytes are other characters";
}

// Long texts, where the vector paths run to the end of the room: one unit
// short is refused, and so is half the room, with nothing written beyond
// it; exact room is enough.
TEST_P(CodePageWays, OneUnitShortOfTheRoomIsRefused) {
  std::mt19937 random(7);
  for (const Family& family : Families()) {
    auto code_page = Open(family);
    ASSERT_NE(code_page, nullptr);
    for (int round = 0; round < 20; ++round) {
      const std::string text = MakeText(family, random, round, 40 + random() % 80);
      const int length = static_cast<int>(text.size());
      const int needed = code_page->ToWide(text.data(), length, nullptr, 0);
      ASSERT_GT(needed, 1) << Label(family);
      std::u16string wide(static_cast<std::size_t>(needed) + 16, u'\x2A');
      const int half = needed / 2;
      EXPECT_EQ(code_page->ToWide(text.data(), length, wide.data(), half), 0)
          << Label(family) << " round " << round;
      EXPECT_EQ(wide.substr(static_cast<std::size_t>(half)),
                std::u16string(wide.size() - static_cast<std::size_t>(half), u'\x2A'))
          << Label(family) << " round " << round << ": written beyond half the room";
      EXPECT_EQ(code_page->ToWide(text.data(), length, wide.data(), needed - 1), 0)
          << Label(family) << " round " << round;
      EXPECT_EQ(code_page->ToWide(text.data(), length, wide.data(), needed), needed)
          << Label(family) << " round " << round;
      // Nothing is written beyond the room.
      EXPECT_EQ(wide.substr(static_cast<std::size_t>(needed)), std::u16string(16, u'\x2A'))
          << Label(family) << " round " << round;
    }
  }
}

// Whole files in 1024-byte blocks through the conversion loop: for valid
// input the whole file as iconv converts it, and always what the byte-wise
// decoders give.
TEST_P(CodePageWays, WholeFilesConvertAsTheWholeTextAtOnce) {
  std::mt19937 random(99);
  for (const Family& family : Families()) {
    std::string error;
    const std::unique_ptr<CodePage> byte_wise = CodePage::OpenByteWise(family.name, &error);
    ASSERT_NE(byte_wise, nullptr) << error;
    for (int round = 0; round < 6; ++round) {
      const std::string input = MakeText(family, random, round, 900 + random() % 900);
      const std::optional<std::u16string> reference = Reference(family, input);
      if (!reference && !AgreesOnIllFormed(family)) continue;
      SCOPED_TRACE(Label(family) + " round " + std::to_string(round));
      const std::string code_page = Label(family);
      sim::SimulatedPlatform sim(80, 25, code_page.c_str());
      System system(sim);
      system.console.ConsoleOutputHandle = sim::SimulatedPlatform::kStdOutput;
      sim.AddFile("in.txt", input);
      EXPECT_EQ(ConvertFile(system, "in.txt", "out.txt", true), ConversionOutcome::Complete);
      ASSERT_TRUE(sim.Exists("out.txt"));
      std::string expected = "\xFF\xFE";
      for (char16_t unit : reference ? *reference : ToWide(*byte_wise, input)) {
        expected += static_cast<char>(unit & 0xFF);
        expected += static_cast<char>(unit >> 8);
      }
      EXPECT_TRUE(sim.Find("out.txt")->bytes == expected)
          << "differs from the conversion of the whole file at once";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, CodePageWays, testing::ValuesIn(encoding::kWays), WayTestName);

TEST(CodePagePrefixes, ThePrefixChoosesTheWay) {
  const std::pair<const char*, std::string> cases[] = {
      {"iconv:1252", "iconv"},     {"iconv:65001", "iconv"},
      {"iconv:932", "iconv"},      {"bytewise:65001", "UTF-8"},
      {"bytewise:1252", "single-byte table"}, {"bytewise:932", "double-byte tables"},
      {"bytewise:949", "double-byte tables"}, {"949", "double-byte tables"},
      {"baseline:949", "double-byte tables"}, {"baseline:65001", "UTF-8"},
      {"baseline:1252", "single-byte table"}, {"portable:65001", "UTF-8"},
      {"portable:932", "double-byte tables"}, {"portable:1252", "single-byte table"},
  };
  for (const auto& [name, kind] : cases) {
    std::string error;
    auto code_page = CodePage::Open(name, &error);
    ASSERT_NE(code_page, nullptr) << name << ": " << error;
    EXPECT_EQ(code_page->converted_by(), kind) << name;
  }
  for (const char* name :
       {"iconv:", "iconv:xyz", "bytewise:UTF-8//TRANSLIT", "ICONV:1252", "baseline:xyz",
        "portable:"}) {
    std::string error;
    EXPECT_EQ(CodePage::Open(name, &error), nullptr) << name;
    EXPECT_EQ(error, "unknown code page \"" + std::string(name) + "\"");
  }
  // A way the processor lacks is refused with what it lacks.
  for (const encoding::WayInfo& info : encoding::kWays) {
    std::string_view lacking;
    if (encoding::Runs(info.way, &lacking)) continue;
    std::string error;
    EXPECT_EQ(CodePage::Open(std::string(info.prefix) + "1252", &error), nullptr) << info.name;
    EXPECT_EQ(error, lacking);
  }
}

// The way back: every character of the first planes' start and a few more,
// through the tables as through iconv alone; what iconv has no bytes for
// but Windows' table has (its C1 controls) as the table reads it.
TEST(CodePageTables, CharactersAreWrittenBackAsIconvWritesThem) {
  std::u16string characters;
  for (char16_t c = 1; c < 0x300; ++c) characters += c;
  characters += u"€“…Ёё日本あｱ�😀";
  for (const char* name : {"1252", "1251", "437", "932", "65001"}) {
    std::string error;
    auto fast = CodePage::Open(name, &error);
    auto slow = CodePage::OpenThroughIconv(name, &error);
    ASSERT_NE(fast, nullptr) << name;
    ASSERT_NE(slow, nullptr) << name;
    for (std::size_t i = 0; i < characters.size(); ++i) {
      // A pair of surrogates is one character.
      const std::size_t length = characters[i] >= 0xD800 && characters[i] < 0xDC00 ? 2 : 1;
      const std::u16string character = characters.substr(i, length);
      i += length - 1;
      const int needed = fast->FromWide(character.data(), static_cast<int>(length), nullptr, 0);
      std::string bytes(static_cast<std::size_t>(needed), '\0');
      fast->FromWide(character.data(), static_cast<int>(length), bytes.data(), needed);
      const int expected_length =
          slow->FromWide(character.data(), static_cast<int>(length), nullptr, 0);
      std::string expected(static_cast<std::size_t>(expected_length), '\0');
      slow->FromWide(character.data(), static_cast<int>(length), expected.data(), expected_length);
      bool iconv_lacks = false;
      slow->Encode(character.data(), length, nullptr, 0, {}, &iconv_lacks, false);
      if (iconv_lacks && character.size() == 1) {
        if (const std::optional<std::u16string> windows =
                WindowsReference(static_cast<unsigned>(std::atoi(name)), bytes);
            windows == character) {
          continue;
        }
      }
      EXPECT_EQ(bytes, expected) << name << " U+" << std::hex << static_cast<unsigned>(character[0]);
    }
  }
}

// What each byte means on its own is learnt from iconv when the code page
// opens, many bytes to a call; the encodings with shifts, escapes and
// compositions must come out as iconv has them one byte at a time, and the
// Windows code pages as Windows' table has them (1255 and 1258 without
// iconv's joining of a letter and its mark).
TEST(CodePageTables, EachByteOnItsOwnConvertsAsIconvConvertsIt) {
  const std::pair<const char*, std::string> cases[] = {
      {"1252", "single-byte table"},        {"1258", "single-byte table"},
      {"1255", "single-byte table"},        {"037", "single-byte table"},
      {"TCVN", "single-byte table"},        {"932", "double-byte tables"},
      {"950", "double-byte tables"},         {"ISO-2022-JP", "iconv"},
      {"ISO-2022-KR", "iconv"},      {"UTF-7", "UTF-7"},
      {"IBM930", "iconv"},           {"EUC-JP", "EUC-JP tables"},
      {"UTF-16", "iconv"},
  };
  for (const auto& [name, kind] : cases) {
    std::string error;
    auto fast = CodePage::Open(name, &error);
    auto slow = CodePage::OpenThroughIconv(name, &error);
    ASSERT_NE(fast, nullptr) << name << ": " << error;
    ASSERT_NE(slow, nullptr) << name << ": " << error;
    EXPECT_EQ(fast->converted_by(), kind) << name;
    for (int value = 0; value < 256; ++value) {
      const std::string byte(1, static_cast<char>(value));
      const unsigned windows = encoding::WindowsCodePageOf(name);
      const std::u16string expected = windows != 0
                                          ? WindowsReference(windows, byte).value_or(u"none")
                                          : ToWide(*slow, byte, name);
      EXPECT_EQ(Hex(ToWide(*fast, byte, name)), Hex(expected)) << name << " byte " << value;
    }
  }
}

}  // namespace

namespace {

// Every character Windows adds to iconv's tables (private use, C1 controls,
// 1255's U+05BA), in every Windows code page the program has, is written
// back as the bytes that read as it: names and messages with them keep
// them. The first byte or pair in code order where two read as one.
TEST(CodePageTables, WindowsCharactersRoundTrip) {
  for (const windows_code_pages::CodePage& facts : windows_code_pages::kCodePages) {
    const windows_code_pages::Table* table = WindowsTableOf(facts.number);
    if (table == nullptr) continue;  // not known to this iconv
    std::string error;
    const std::string name = std::to_string(facts.number);
    auto code_page = CodePage::Open(name, &error);
    auto slow = CodePage::OpenThroughIconv(name, &error);
    ASSERT_TRUE(code_page != nullptr && slow != nullptr) << name << ": " << error;
    std::vector<std::string> sequences;
    for (unsigned value = 0; value < 256; ++value) {
      if (table->row[value] == 0) {
        sequences.push_back(std::string(1, static_cast<char>(value)));
        continue;
      }
      for (unsigned trail = 0; trail < 256; ++trail) {
        sequences.push_back(std::string{static_cast<char>(value), static_cast<char>(trail)});
      }
    }
    int checked = 0;
    for (const std::string& bytes : sequences) {
      const std::optional<std::u16string> wide = WindowsReference(facts.number, bytes);
      if (!wide || wide->size() != 1 || (*wide)[0] == u'\uFFFD') continue;
      if (IconvReference(facts.charset, bytes) == wide) continue;  // iconv's own
      ++checked;
      char back_bytes[8] = {};
      const int count = code_page->FromWide(wide->data(), 1, back_bytes, sizeof back_bytes);
      const std::string back(back_bytes, static_cast<std::size_t>(std::max(count, 0)));
      EXPECT_EQ(WindowsReference(facts.number, back), wide)
          << name << ": " << Hex(bytes) << "written back as " << Hex(back);
    }
    if (facts.number == 950) {
      EXPECT_EQ(checked, 5809 + 1) << "950's EUDC pairs and FF";
    }
  }
}

}  // namespace

// Narrow and wide text: AnsiToWide, WideToAnsi and both forms of UpperCase,
// on the simulated platform and on the real one, in a single-byte, a
// double-byte and the UTF-8 code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/simulated/simulated_platform.h"
#include "platform/encoding/code_page.h"
#include "platform/encoding/win32_text.h"
#include "support/text.h"

namespace {

// The real platform with its ANSI code page chosen as a user would.
std::unique_ptr<posix::PosixPlatform> PosixWith(const char* code_page) {
  const char* old = std::getenv("WEXLOR_CODEPAGE");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("WEXLOR_CODEPAGE", code_page, 1);
  auto platform = std::make_unique<posix::PosixPlatform>();
  char program[] = "wexlor";
  char* argv[] = {program, nullptr};
  const std::string error = platform->Initialise(1, argv);
  if (saved) {
    setenv("WEXLOR_CODEPAGE", saved->c_str(), 1);
  } else {
    unsetenv("WEXLOR_CODEPAGE");
  }
  EXPECT_EQ(error, "") << code_page;
  return platform;
}

struct Platforms {
  std::string label;
  std::unique_ptr<win::Platform> platform;
};

// Both platforms for one code page.
std::vector<Platforms> Both(const char* code_page) {
  std::vector<Platforms> out;
  out.push_back({std::string("simulated ") + code_page,
                 std::make_unique<sim::SimulatedPlatform>(80, 25, code_page)});
  out.push_back({std::string("posix ") + code_page, PosixWith(code_page)});
  return out;
}

std::string AllBytes() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

TEST(Text, NarrowAndWideTextConvertBothWays) {
  struct Case {
    const char* code_page;
    std::string narrow;
    std::u16string wide;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"1252", "a\0b"s, u"a\0b"s},  // a zero byte inside, and conversion behind it
      {"1252", "\x80 caf\xE9 \xE4", u"\u20AC caf\u00E9 \u00E4"},
      {"932", "\x82\xA0", u"\u3042"},  // one double-byte character, one code unit
      {"932", "a\0\x93\xFA\x96\x7B"s, u"a\0\u65E5\u672C"s},
      {"65001", "\xC3\xA4\0\xE2\x82\xAC\xF0\x9F\x98\x80"s, u"\u00E4\0\u20AC\U0001F600"s},
  };
  for (const Case& c : cases) {
    for (auto& [label, platform] : Both(c.code_page)) {
      EXPECT_EQ(AnsiToWide(*platform, c.narrow), c.wide) << label;
      EXPECT_EQ(WideToAnsi(*platform, c.wide), c.narrow) << label;
    }
  }
}

TEST(Text, SingleByteCodePageGivesOneUnitForEveryByte) {
  for (auto& [label, platform] : Both("1252")) {
    const WideText wide = AnsiToWide(*platform, AllBytes());
    ASSERT_EQ(wide.size(), 256u) << label;
    EXPECT_EQ(wide[0x41], u'A') << label;
    EXPECT_EQ(wide[0x80], u'\u20AC') << label;
    EXPECT_EQ(wide[0x81], u'\u0081') << label;  // no character in 1252: Windows' C1 control
    EXPECT_EQ(wide[0xFF], u'\u00FF') << label;
  }
}

TEST(Text, IncompleteSequenceAtTheEndBecomesTheReplacementCharacter) {
  const std::pair<const char*, std::string> cases[] = {
      {"932", "ab\x82"},
      {"65001", "ab\xE2\x82"},
  };
  for (const auto& [code_page, narrow] : cases) {
    for (auto& [label, platform] : Both(code_page)) {
      EXPECT_EQ(AnsiToWide(*platform, narrow), u"ab\uFFFD") << label;
    }
  }
}

TEST(Text, CharactersOutsideTheCodePageBecomeBestFitsOrQuestionMarks) {
  struct Case {
    const char* code_page;
    std::u16string wide;
    std::string narrow;
  };
  const Case cases[] = {
      // The letters lose their accents; an arrow and an emoji have no relative.
      {"1252", u"\u0141\u00F3d\u017A\u2192\U0001F600", "L\xF3" "dz??"},
      {"932", u"\u0151\xD800", "o?"},
      {"65001", u"a\xDC00", "a?"},  // an unpaired surrogate
  };
  for (const Case& c : cases) {
    for (auto& [label, platform] : Both(c.code_page)) {
      const NarrowText narrow = WideToAnsi(*platform, c.wide);
      EXPECT_EQ(narrow, c.narrow) << label;
      EXPECT_NE(AnsiToWide(*platform, narrow), c.wide) << label;
    }
  }
}

TEST(Text, EmptyTextIsConvertedWithoutAskingTheSystem) {
  for (auto& [label, platform] : Both("1252")) {
    EXPECT_EQ(AnsiToWide(*platform, ""), u"") << label;
    EXPECT_EQ(WideToAnsi(*platform, u""), "") << label;
    EXPECT_EQ(UpperCase(*platform, u""), u"") << label;
  }
  // A failure waiting for the next call is still waiting after the empty
  // conversions: they made no call.
  sim::SimulatedPlatform platform;
  platform.FailCall("MultiByteToWideChar", win::ERROR_INVALID_PARAMETER, 0, 1);
  platform.FailCall("WideCharToMultiByte", win::ERROR_INVALID_PARAMETER, 0, 1);
  EXPECT_EQ(AnsiToWide(platform, ""), u"");
  EXPECT_EQ(WideToAnsi(platform, u""), "");
  EXPECT_EQ(AnsiToWide(platform, "a"), u"");
  EXPECT_EQ(WideToAnsi(platform, u"a"), "");
  EXPECT_EQ(AnsiToWide(platform, "a"), u"a");
  EXPECT_EQ(WideToAnsi(platform, u"a"), "a");
}

TEST(Text, ConversionTheSystemRefusesGivesEmptyText) {
  sim::SimulatedPlatform platform;
  platform.FailCall("MultiByteToWideChar", win::ERROR_INVALID_PARAMETER);
  platform.FailCall("WideCharToMultiByte", win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(AnsiToWide(platform, "abc"), u"");
  EXPECT_EQ(WideToAnsi(platform, u"abc"), "");
}

// The calls underneath, with the arguments the program never passes but
// the calls still answer as their callers expect.
TEST(Text, SystemCallsAnswerSizeQueriesAndRefuseSmallBuffers) {
  for (auto& entry : Both("1252")) {
    const std::string& label = entry.label;
    win::Platform& api = *entry.platform;
    // The error code the call leaves behind. The simulated platform's last
    // error belongs to its file calls; only the real one is asked here.
    const bool real = label.rfind("posix", 0) == 0;
    auto last_error = [&](win::DWORD code) {
      if (real) {
        EXPECT_EQ(api.GetLastError(), code) << label;
      }
    };
    const char text[] = "caf\xE9";
    char16_t wide[8] = {};
    EXPECT_EQ(api.MultiByteToWideChar(win::CP_ACP, win::MB_PRECOMPOSED, text, 4, nullptr, 0), 4)
        << label;
    EXPECT_EQ(api.MultiByteToWideChar(win::CP_ACP, win::MB_PRECOMPOSED, text, 4, wide, 3), 0)
        << label;
    last_error(encoding::kErrorInsufficientBuffer);
    // -1: up to and including the terminating zero.
    EXPECT_EQ(api.MultiByteToWideChar(win::CP_ACP, 0, text, -1, wide, 8), 5) << label;
    EXPECT_EQ(std::u16string(wide, 5), std::u16string(u"caf\u00E9", 5)) << label;
    EXPECT_EQ(api.MultiByteToWideChar(win::CP_ACP, 0, text, 0, wide, 8), 0) << label;
    last_error(win::ERROR_INVALID_PARAMETER);
    // UTF-8 when asked for, whatever the ANSI code page.
    EXPECT_EQ(api.MultiByteToWideChar(win::CP_UTF8, 0, "\xC3\xA9", 2, wide, 8), 1) << label;
    EXPECT_EQ(wide[0], u'\u00E9') << label;
    EXPECT_EQ(api.MultiByteToWideChar(win::CP_UTF8, win::MB_ERR_INVALID_CHARS, "\xC3", 1, wide,
                                      8), 0) << label;
    last_error(win::ERROR_NO_UNICODE_TRANSLATION);

    char narrow[8] = {};
    const char16_t name[] = u"\u0142\u2192";
    EXPECT_EQ(api.WideCharToMultiByte(win::CP_ACP, 0, name, 2, nullptr, 0, nullptr, nullptr), 2)
        << label;
    EXPECT_EQ(api.WideCharToMultiByte(win::CP_ACP, 0, name, 2, narrow, 1, nullptr, nullptr), 0)
        << label;
    last_error(encoding::kErrorInsufficientBuffer);
    win::BOOL used_default = win::FALSE;
    EXPECT_EQ(api.WideCharToMultiByte(win::CP_ACP, 0, name, 2, narrow, 8, "#", &used_default), 2)
        << label;
    EXPECT_EQ(std::string(narrow, 2), "l#") << label;
    EXPECT_EQ(used_default, win::TRUE) << label;
    EXPECT_EQ(api.WideCharToMultiByte(win::CP_UTF8, 0, name, 2, narrow, 8, nullptr, nullptr), 5)
        << label;
    EXPECT_EQ(std::string(narrow, 5), "\xC5\x82\xE2\x86\x92") << label;
  }
}

// A text in pieces: a character split between two pieces, and a shift
// state, go on into the next, under every kind of code page; only the last
// piece converts what waits.
TEST(Text, PiecesOfATextConvertAsTheWhole) {
  struct Case {
    const char* code_page;
    std::vector<std::string> pieces;
    std::u16string wide;
  };
  const Case cases[] = {
      {"1252", {"caf", "\xE9"}, u"caf\u00E9"},
      {"932", {"a\x82\xA0\x82", "\xA0", "\x82"}, u"a\u3042\u3042\uFFFD"},
      {"65001", {"\xE2", "\x82", "\xACx\xF0\x9F", "\x98\x80"}, u"\u20ACx\U0001F600"},
      {"65000", {"a+ZeV", "nLA-b+", "-"}, u"a\u65E5\u672Cb+"},
      {"50220", {"\x1B$B\x24", "\x22\x1B(", "Bz"}, u"\u3042z"},
      {"54936", {"x\x81", "\x61\x81\x30", "\x81\x30"}, u"x\u4E64\u0080"},
  };
  for (const Case& c : cases) {
    for (auto& [label, platform] : Both(c.code_page)) {
      win::AnsiPieces* pieces = platform->OpenAnsiPieces();
      ASSERT_NE(pieces, nullptr) << label;
      std::u16string wide;
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        int units = -1;
        const win::WCHAR* text = platform->ConvertAnsiPiece(
            pieces, c.pieces[i].data(), static_cast<int>(c.pieces[i].size()),
            i + 1 == c.pieces.size() ? win::TRUE : win::FALSE, &units);
        ASSERT_NE(text, nullptr) << label;
        wide.append(text, static_cast<std::size_t>(units));
      }
      platform->CloseAnsiPieces(pieces);
      EXPECT_EQ(wide, c.wide) << label;
    }
  }
}

TEST(Text, WideUpperCaseMapsEachCodeUnitToItsCapital) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"abc", u"ABC"},
      {u"\u00E4\u00E9\u00F1\u0153\u00FF\u0103", u"\u00C4\u00C9\u00D1\u0152\u0178\u0102"},
      {u"\u03B1\u0436\u0131", u"\u0391\u0416I"},  // Greek, Cyrillic, dotless i
      {u"\u01C6", u"\u01C4"},                     // the capital, not the title case
      {u"0123 !?-_ABC", u"0123 !?-_ABC"},          // nothing to change
      {u"\u00DF\u65E5", u"\u00DF\u65E5"},          // no single capital; none at all
      {u"\xD801\xDC28", u"\xD801\xDC28"},          // surrogate halves stay as they are
  };
  for (auto& [label, platform] : Both("1252")) {
    for (const auto& [text, upper] : cases) {
      EXPECT_EQ(UpperCase(*platform, text), upper) << label;
    }
  }
}

// In a single-byte code page the fixed table, whatever the bytes mean there.
TEST(Text, NarrowUpperCaseFollowsItsFixedTableInSingleByteCodePages) {
  const std::pair<unsigned char, unsigned char> pairs[] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
      {0x87, 0x80}, {0x94, 0x99}, {0xA4, 0xA5},
  };
  for (const char* code_page : {"1252", "1251", "437"}) {
    for (auto& [label, platform] : Both(code_page)) {
      EXPECT_EQ(UpperCase(*platform, "abc xyz"), "ABC XYZ") << label;
      EXPECT_EQ(UpperCase(*platform, ""), "") << label;
      const NarrowText upper = UpperCase(*platform, AllBytes());
      ASSERT_EQ(upper.size(), 256u) << label;
      for (int value = 0; value < 256; ++value) {
        unsigned char expected = static_cast<unsigned char>(value);
        if (value >= 'a' && value <= 'z') expected = static_cast<unsigned char>(value - 'a' + 'A');
        for (const auto& [small, capital] : pairs) {
          if (value == small) expected = capital;
        }
        EXPECT_EQ(static_cast<unsigned char>(upper[value]), expected) << label << " byte " << value;
      }
    }
  }
}

// In a code page of several bytes per character only a to z that stand
// alone change: no byte of another character does, so a name is shown with
// the characters it has.
TEST(Text, NarrowUpperCaseKeepsTheCharactersOfMultiByteCodePages) {
  struct Case {
    const char* code_page;
    std::string text;
    std::string upper;
  };
  const Case cases[] = {
      // Cyrillic te and es end in 82 and 81, which the table would rewrite.
      {"65001", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.TXT"},
      {"65001", "\xC3\x84rger-\xC3\xA4.txt", "\xC3\x84RGER-\xC3\xA4.TXT"},  // Ärger-ä
      {"65001",
       "\xC5\x82\xC3\xB3"
       "d\xC5\xBA.txt",
       "\xC5\x82\xC3\xB3"
       "D\xC5\xBA.TXT"},  // łódź
      {"65001", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.TXT"},  // 日本語
      // Bytes that are no character: a letter after them is one of its own,
      // and the table's bytes stay.
      {"65001",
       "\xC3"
       "a\xE6\x97"
       "z\x84\x94",
       "\xC3"
       "A\xE6\x97"
       "Z\x84\x94"},
      // Katakana te, su, to: 83 65, 83 58, 83 67, two trail bytes in a to z.
      {"932", "\x83\x65\x83\x58\x83\x67.txt", "\x83\x65\x83\x58\x83\x67.TXT"},
      {"932",
       "a\x83\x65"
       "b\x81\x84",
       "A\x83\x65"
       "B\x81\x84"},
      {"932",
       "\xB1"
       "a",
       "\xB1"
       "A"},                      // a half-width katakana is one byte
      {"932", "x\x83", "X\x83"},  // a lead byte at the end
      {"936", "\x81\x61.txt", "\x81\x61.TXT"},
      {"949", "\x81\x61.txt", "\x81\x61.TXT"},
      {"950", "\xA4\x6A\xA4\x70.txt", "\xA4\x6A\xA4\x70.TXT"},  // 大小
      // UTF-7: a shifted run's base-64 letters are pieces of its characters.
      {"65000", "a+ZeVnLIqe-b.txt", "A+ZeVnLIqe-B.TXT"},
      {"65000", "x+-y", "X+-Y"},
      // ISO-2022-JP: a byte means what the escapes before it make of it;
      // behind ESC ( B the text is plain ASCII again.
      {"ISO-2022-JP", "ab\x1b$BF|K\\\x1b(Bcd.txt", "AB\x1b$BF|K\\\x1b(BCD.TXT"},
      {"ISO-2022-JP", "x\x1b$B$b\x1b(Bx", "X\x1b$B$b\x1b(BX"},  // ぢ is 24 62
      // The multi-byte code pages iconv converts: the second byte of 乤 is
      // 61, and one of four bytes of GB18030 is a digit.
      {"GB18030", "x\x81\x61.txt", "X\x81\x61.TXT"},
      {"GB18030", "\x81\x30\x81\x30z", "\x81\x30\x81\x30Z"},
      {"EUC-JP", "\xC6\xFC\x8E" "a.txt", "\xC6\xFC\x8E" "A.TXT"},  // 8E a is no pair
  };
  for (const Case& c : cases) {
    for (auto& [label, platform] : Both(c.code_page)) {
      EXPECT_EQ(UpperCase(*platform, c.text), c.upper) << label;
    }
  }
}

// A shown name is walked with one conversion state, however long it is and
// whatever the code page; the table of a single-byte code page needs none.
TEST(Text, NarrowUpperCaseOpensOneConversionStatePerName) {
  // 15 bytes: 日本 in EUC-JP, and letters.
  const std::string name = "\xC6\xFC\xCB\xDC" "abcdefg.txt";
  const std::pair<const char*, std::size_t> cases[] = {
      {"EUC-JP", 1}, {"GB18030", 1}, {"ISO-2022-JP", 1}, {"932", 1},
      {"65001", 1},  {"65000", 1},   {"1252", 0},
  };
  for (const auto& [code_page, states] : cases) {
    for (auto& [label, platform] : Both(code_page)) {
      const std::size_t before = encoding::Decoder::Opened();
      UpperCase(*platform, name);
      EXPECT_EQ(encoding::Decoder::Opened() - before, states) << label;
    }
  }
}

TEST(Text, CodePageInformation) {
  struct Case {
    const char* code_page;
    win::UINT max_char_size;
  };
  for (const Case& c : {Case{"1252", 1}, Case{"437", 1}, Case{"65001", 4}, Case{"932", 2},
                        Case{"65000", 5}, Case{"iconv:1252", 1}, Case{"iconv:65001", 4}}) {
    for (auto& [label, platform] : Both(c.code_page)) {
      win::CPINFO info{};
      ASSERT_EQ(platform->GetCPInfo(win::CP_ACP, &info), win::TRUE) << label;
      EXPECT_EQ(info.MaxCharSize, c.max_char_size) << label;
      ASSERT_EQ(platform->GetCPInfo(win::CP_UTF8, &info), win::TRUE) << label;
      EXPECT_EQ(info.MaxCharSize, 4u) << label;
      EXPECT_EQ(platform->GetCPInfo(1250, &info), win::FALSE) << label;
      EXPECT_EQ(platform->GetLastError(), win::ERROR_INVALID_PARAMETER) << label;
    }
  }
}

// The number and the name a note of invalid bytes shows.
TEST(Text, CodePageNumberAndName) {
  struct Case {
    const char* code_page;
    win::UINT number;
    const char* name;
  };
  for (const Case& c : {Case{"1252", 1252, "CP1252"}, Case{"65001", 65001, "UTF-8"},
                        Case{"932", 932, "CP932"}, Case{"SHIFT_JIS", 932, "SHIFT_JIS"},
                        Case{"ISO-8859-15", 28605, "ISO-8859-15"}, Case{"KOI8-R", 20866, "KOI8-R"},
                        Case{"EUC-TW", 0, "EUC-TW"}}) {
    for (auto& [label, platform] : Both(c.code_page)) {
      win::CPINFOEXA info{};
      ASSERT_EQ(platform->GetCPInfoExA(win::CP_ACP, 0, &info), win::TRUE) << label;
      EXPECT_EQ(info.CodePage, c.number) << label;
      EXPECT_STREQ(info.CodePageName, c.name) << label;
      EXPECT_EQ(platform->GetCPInfoExA(win::CP_ACP, 1, &info), win::FALSE) << label;
    }
  }
}

// How many bytes of `text` its pieces counted as not valid: converted as
// one piece, or a byte a piece (an unfinished character then waits in the
// decoder, and is counted where it is completed or cut short).
std::uint64_t InvalidInPieces(win::Platform& platform, std::string_view text, bool bytewise) {
  win::AnsiPieces* pieces = platform.OpenAnsiPieces();
  EXPECT_NE(pieces, nullptr);
  if (pieces == nullptr) return 0;
  int units = 0;
  if (bytewise) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      platform.ConvertAnsiPiece(pieces, text.data() + i, 1, win::FALSE, &units);
    }
    platform.ConvertAnsiPiece(pieces, nullptr, 0, win::TRUE, &units);
  } else {
    platform.ConvertAnsiPiece(pieces, text.data(), static_cast<int>(text.size()), win::TRUE,
                              &units);
  }
  const std::uint64_t invalid = platform.CountAnsiInvalidBytes(pieces);
  platform.CloseAnsiPieces(pieces);
  return invalid;
}

// The bytes counted are those at which no character of the code page
// begins and that lie in none: the bytes a conversion replaces. Every way
// of converting counts them alike.
TEST(Text, InvalidBytesAreThoseThatBeginNoCharacter) {
  struct Case {
    const char* code_page;
    std::string text;
    std::uint64_t invalid;
    // iconv's own table, where it lacks what Windows' defines.
    std::optional<std::uint64_t> by_iconv = std::nullopt;
  };
  for (const Case& c : {
           // Windows defines every byte of 1252; iconv not 81 8D 8F 90 9D.
           Case{"1252", AllBytes(), 0, 5},
           Case{"ISO-8859-3", AllBytes(), 7},  // A5 AE BE C3 D0 E3 F0
           Case{"1252", "caf\xE9", 0},
           Case{"65001", "a\xE9z", 1},
           Case{"65001", "\xE2\x82", 2},  // cut short at the end
           Case{"65001", "\xE2\x82" "A", 2},
           Case{"65001", "\xF0\x9F\x98x", 3},
           Case{"65001", "\xC0\x80", 2},          // overlong
           Case{"65001", "\xED\xA0\x80", 3},      // a surrogate
           Case{"65001", "\xF4\x90\x80\x80", 4},  // beyond U+10FFFF
           Case{"65001", "\xEF\xBF\xBD", 0},      // U+FFFD itself
           Case{"65001", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0},
           Case{"65001", std::string(40, 'a') + std::string(41, '\xE9') + "\xEF\xBF\xBD", 41},
           Case{"932", "\x82\xA0\x93\xfa", 0},
           Case{"932", "\x82" "A", 1},  // an unmapped pair: the lead, and A again
           Case{"932", "ab\x82", 1},
       }) {
    for (const char* way : {"", "bytewise:", "iconv:"}) {
      const std::string code_page = std::string(way) + c.code_page;
      const std::uint64_t invalid =
          std::string_view(way) == "iconv:" ? c.by_iconv.value_or(c.invalid) : c.invalid;
      for (auto& [label, platform] : Both(code_page.c_str())) {
        SCOPED_TRACE(label + " " + testing::PrintToString(c.text));
        EXPECT_EQ(InvalidInPieces(*platform, c.text, false), invalid);
        EXPECT_EQ(InvalidInPieces(*platform, c.text, true), invalid);
        // The same text is what MB_ERR_INVALID_CHARS refuses.
        char16_t wide[600];
        const int units = platform->MultiByteToWideChar(win::CP_ACP, win::MB_ERR_INVALID_CHARS,
                                                        c.text.data(),
                                                        static_cast<int>(c.text.size()), wide, 600);
        EXPECT_EQ(units == 0, invalid != 0);
      }
    }
  }
  // In a single-byte code page each such byte is one U+FFFD.
  for (const char* code_page : {"1252", "1253", "1255", "874", "ISO-8859-3", "ISO-8859-7"}) {
    for (auto& [label, platform] : Both(code_page)) {
      const std::u16string wide = AnsiToWide(*platform, AllBytes());
      EXPECT_EQ(InvalidInPieces(*platform, AllBytes(), false),
                static_cast<std::uint64_t>(std::count(wide.begin(), wide.end(), u'\uFFFD')))
          << label;
    }
  }
  // A code page with shift states counts in its own decoder.
  for (auto& [label, platform] : Both("65000")) {
    EXPECT_EQ(InvalidInPieces(*platform, "a+AGE-b", false), 0u) << label;
    EXPECT_GT(InvalidInPieces(*platform, "a\x80" "b", false), 0u) << label;
  }
}

}  // namespace

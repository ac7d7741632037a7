// The code pages of the posix platform, every way of converting each: the
// byte table, the UTF-8 decoder and the double-byte tables, each next to the
// same code page converted by iconv alone. For valid input, iconv called
// here directly is the reference.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "code_page_testing.h"
#include "platform/encoding/byte_survey.h"
#include "platform/encoding/code_page.h"
#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/code_page_names.h"
#include "platform/encoding/iconv_converter.h"
#include "platform/encoding/utf8.h"

namespace {

using encoding::CodePage;


std::string FromWide(const CodePage& code_page, const std::u16string& wide) {
  const int needed = code_page.FromWide(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  const int written =
      code_page.FromWide(wide.data(), static_cast<int>(wide.size()), bytes.data(), needed);
  EXPECT_EQ(written, needed) << "the size query and the conversion disagree";
  return bytes;
}

int Tail(const CodePage& code_page, const std::string& bytes) {
  return static_cast<int>(code_page.IncompleteTailLength(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// One way of converting one code page.
struct Path {
  const char* label;
  const char* name;
  bool through_iconv;
  std::string kind;  // which of our ways converts it
  bool byte_wise = false;  // without the vector instructions
};

const Path kPaths[] = {
    {"1252 table", "1252", false, "single-byte table"},
    {"1252 iconv", "1252", true, "iconv"},
    {"UTF-8 decoder", "65001", false, "UTF-8"},
    {"UTF-8 byte-wise", "65001", false, "UTF-8", true},
    {"UTF-8 iconv", "65001", true, "iconv"},
    {"932 tables", "932", false, "double-byte tables"},
    {"932 iconv", "932", true, "iconv"},
    {"GB18030 decoder", "54936", false, "GB18030 tables"},
    {"GB18030 byte-wise", "54936", false, "GB18030 tables", true},
    {"GB18030 iconv", "54936", true, "iconv"},
};

std::unique_ptr<CodePage> OpenPath(const Path& path) {
  std::string error;
  auto code_page = path.through_iconv ? CodePage::OpenThroughIconv(path.name, &error)
                   : path.byte_wise   ? CodePage::OpenByteWise(path.name, &error)
                                      : CodePage::Open(path.name, &error);
  EXPECT_NE(code_page, nullptr) << path.label << ": " << error;
  if (code_page != nullptr) {
    EXPECT_EQ(code_page->converted_by(), path.kind) << path.label;
  }
  return code_page;
}

std::vector<std::pair<const Path*, std::unique_ptr<CodePage>>> PathsFor(const std::string& name) {
  std::vector<std::pair<const Path*, std::unique_ptr<CodePage>>> out;
  for (const Path& path : kPaths) {
    if (name == path.name) out.emplace_back(&path, OpenPath(path));
  }
  return out;
}

// Texts long enough to take the 16-byte ASCII runs, with characters placed
// on both sides of a run's end.
const std::string kAsciiRun = "The quick brown fox jumps over the lazy dog 0123456789";

struct ValidText {
  const char* name;
  const char* charset;  // as the reference iconv knows it
  std::string bytes;
};

const ValidText kValidTexts[] = {
    {"1252", "CP1252", "caf\xE9 \x80 5, na\xEFve \x93quoted\x94 \x9F\xFF\r\n" + kAsciiRun + "\xE4"},
    {"1252", "CP1252", std::string("\x00\x1A\x7F", 3) + kAsciiRun + "\xDF" + kAsciiRun},
    {"932", "CP932",
     "\x93\xFA\x96\x7B\x8C\xEA abc \xB1\xB2\xB3 \x82\xA0\x82\xA2 " + kAsciiRun + "\x81\x40\x9F\xFC"},
    {"932", "CP932", kAsciiRun + "\x82\xA0" + kAsciiRun + "\xEA\xA4\x5C\x7E"},
    {"65001", "UTF-8",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC " + kAsciiRun +
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
         "\xF4\x8F\xBF\xBF"},
    {"65001", "UTF-8", std::string("\x00", 1) + kAsciiRun + "\xC3\xA4" + kAsciiRun + "\xEF\xBB\xBF"},
    // Pairs, four bytes in the first plane and beyond it, at both ends of
    // the ranges, between runs of ASCII.
    {"54936", "GB18030",
     "\xC4\xE3\xBA\xC3 " + kAsciiRun + "\x81\x30\x81\x30\x84\x31\xA4\x39\x90\x30\x81\x30"
         "\xE3\x32\x9A\x35\x95\x32\x82\x36 \xA8\xBC\x81\x35\xF4\x37\xFE\x51\xAA\xA1" +
         kAsciiRun + "\x81\x40\xFE\xFE"},
};

TEST(CodePage, ValidTextsConvertAsIconvConvertsThemAndBack) {
  for (const ValidText& text : kValidTexts) {
    const auto reference = IconvReference(text.charset, text.bytes);
    ASSERT_TRUE(reference.has_value()) << text.charset << " refuses a text meant to be valid";
    for (auto& [path, code_page] : PathsFor(text.name)) {
      if (code_page == nullptr) continue;
      EXPECT_EQ(Hex(ToWide(*code_page, text.bytes)), Hex(*reference)) << path->label;
      EXPECT_EQ(FromWide(*code_page, *reference), text.bytes) << path->label;
    }
  }
}

// 1252 as Windows has it (its C1 controls too), through iconv as iconv has
// it, U+FFFD where that has none.
TEST(CodePage, EverySingleByteConvertsAsItsTableOrIconvHasIt) {
  for (const char* name : {"1252", "65001"}) {
    const bool windows = std::string(name) == "1252";
    for (auto& [path, code_page] : PathsFor(name)) {
      if (code_page == nullptr) continue;
      for (int value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        const std::optional<std::u16string> reference =
            windows && !path->through_iconv ? WindowsReference(1252, byte)
                                            : IconvReference(windows ? "CP1252" : "UTF-8", byte);
        const std::u16string expected = reference.value_or(u"\uFFFD");
        EXPECT_EQ(Hex(ToWide(*code_page, byte)), Hex(expected)) << path->label << " byte " << value;
      }
    }
  }
}

// The Unicode standard's examples of U+FFFD for maximal subparts.
TEST(CodePage, Utf8DecoderReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      // A truncated sequence, a lone lead byte, lone continuation bytes.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      // Overlong forms: every byte on its own.
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
      // Encoded surrogates.
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
      // Beyond U+10FFFF, and bytes that never occur.
      {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA\uFFFD\uFFFDB"},
      // Truncated sequences one after another.
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", u"\uFFFD\uFFFD\uFFFD\uFFFDA"},
      // Truncated at the very end; a replacement character that was encoded.
      {"ab\xF0\x9F\x98", u"ab\uFFFD"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
      // Five- and six-byte forms of old.
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  std::string error;
  auto utf8 = CodePage::Open("65001", &error);
  ASSERT_NE(utf8, nullptr) << error;
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(ToWide(*utf8, c.bytes)), Hex(c.wide)) << Hex(c.bytes);
    bool replaced = false;
    utf8->Decode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), nullptr,
                 0, &replaced);
    EXPECT_EQ(replaced, c.bytes != "\xEF\xBF\xBD");
  }
}

// Bytes iconv does not define: the fast ways give Windows' characters and
// its error rule, the same on every one of them; iconv's way its own.
TEST(CodePage, InvalidBytesBecomeTheSameReplacementsOnEveryPath) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string wide;
    std::optional<std::u16string> iconv = std::nullopt;  // where iconv's way differs
  };
  const Case cases[] = {
      {"1252", "a\x81\x8D\x8F\x90\x9D" "b", u"a\u0081\u008D\u008F\u0090\u009Db",
       u"a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDb"},
      {"932", "a\x82", u"a\uFFFD"},                 // a lead byte at the end
      {"932", "\x82 x", u"\uFFFD x"},               // a lead byte before an ASCII byte
      // Windows' C1 and private-use bytes, which iconv does not define.
      {"932", "\x80\xA0\xFD", u"\u0080\uF8F0\uF8F1", u"\uFFFD\uFFFD\uFFFD"},
      {"932", "\x82\xA0\x82", u"\u3042\uFFFD"},
      {"932", "\x85\x40\x82\xA0", u"\uFFFD@\u3042"},  // a pair 932 leaves empty, ASCII second
      // An empty pair with a second byte 80-FF is one U+FFFD: the 82 is not
      // misread as the lead byte of the next character.
      {"932", "\x85\x82\xA0", u"\uFFFD\uF8F0", u"\uFFFD\u3042"},
  };
  for (const Case& c : cases) {
    for (auto& [path, code_page] : PathsFor(c.name)) {
      if (code_page == nullptr) continue;
      const std::u16string& expected = path->through_iconv && c.iconv ? *c.iconv : c.wide;
      EXPECT_EQ(Hex(ToWide(*code_page, c.bytes)), Hex(expected))
          << path->label << ": " << Hex(c.bytes);
    }
  }
}

TEST(CodePage, IncompleteTailCountsTheBytesOfAnUnfinishedCharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    int tail;
    // iconv's own UTF-8 converter takes a few ill-formed beginnings for the
    // start of a character and waits for more; only our decoder knows better.
    bool decoder_only = false;
    int iconv_tail = -1;  // where iconv's error rule makes another tail
  };
  const Case cases[] = {
      {"65001", "a\xC3", 1},
      {"65001", "a\xE2\x82", 2},
      {"65001", "a\xF0\x9F\x98", 3},
      {"65001", "a\xC3\xA9", 0},
      {"65001", "a\xF0\x9F\x98\x80", 0},
      {"65001", "a\x80", 0},
      {"65001", "a\xC0", 0},
      {"65001", "a\xE0\x80", 0, true},
      {"65001", "a\xED\xA0", 0, true},
      {"65001", "\xE2\x82\xAC\x82", 0},
      {"65001", "\xF0\xE2\x82", 2},
      {"932", "ab\x82", 1},
      {"932", "ab\x82\xA0", 0},
      {"932", "\x82\xA0\x82", 1},
      {"932", "\x82\x82", 0},  // the second 82 is a trail byte
      {"932", "\x82\x82\x82", 1},
      {"932", "\x82 \x82", 1},
      // 85 82 is no pair, yet one U+FFFD; to iconv the 82 begins the next
      // character.
      {"932", "\x85\x82", 0, false, 1},
      {"932", "\x85\x82\x82", 1, false, 0},
      {"932", "\x85\x40\x82", 1},
      {"932", "\x85\x82\xA0", 0},
      {"1252", "a\xE4", 0},
      {"1252", "\x82", 0},
      // GB18030: two and four bytes cut short, and bytes that end the wait
      // because no character can go on through them.
      {"54936", "a\x81", 1, true},
      {"54936", "a\x81\x30", 2, true},
      {"54936", "a\x81\x30\x81", 3, true},
      {"54936", "\x81\x30\x81\x30", 0, true},
      {"54936", "\x81\x30 ", 0, true},
      {"54936", "\x81\x30\x30", 0, true},
      {"54936", "\x81\x30\x81\x81", 0, true},  // U+FFFD, "0", the pair 81 81
      {"54936", "\x81\x81", 0, true},
      {"54936", "\x81\x81\x81", 1, true},
      {"54936", "\xC4\xE3\xC4\xE3\xC4", 1, true},
      {"54936", "\xFF\x81", 1, true},
  };
  for (const Case& c : cases) {
    for (auto& [path, code_page] : PathsFor(c.name)) {
      if (code_page == nullptr || (c.decoder_only && path->through_iconv)) continue;
      const int expected = path->through_iconv && c.iconv_tail >= 0 ? c.iconv_tail : c.tail;
      EXPECT_EQ(Tail(*code_page, c.bytes), expected)
          << path->label << ": " << Hex(c.bytes);
    }
  }
}

// Every ending of three bytes, alone and behind another character: the tail
// is the part that begins a well-formed character and is too short for it,
// found here by the lead's rule byte by byte.
TEST(CodePage, Utf8TailOfEveryEndingOfThreeBytes) {
  std::string error;
  const std::unique_ptr<CodePage> utf8 = CodePage::Open("65001", &error);
  ASSERT_NE(utf8, nullptr) << error;
  int wrong = 0;
  for (unsigned value = 0; value < (1u << 24) && wrong < 10; ++value) {
    const unsigned char bytes[4] = {'a', static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    int expected = 0;
    for (int k = 1; k <= 3; ++k) {
      const unsigned char* start = bytes + 4 - k;
      if (unicode::Utf8LeadOf(*start).continuations >= k &&
          unicode::Utf8CharacterLength(start, static_cast<std::size_t>(k)) ==
              static_cast<std::size_t>(k)) {
        expected = k;
      }
    }
    for (const int length : {3, 4}) {
      const auto* text = reinterpret_cast<const char*>(bytes + 4 - length);
      const int tail = static_cast<int>(utf8->IncompleteTailLength(
          reinterpret_cast<const unsigned char*>(text), static_cast<std::size_t>(length)));
      if (tail != expected) {
        ++wrong;
        ADD_FAILURE() << "ending " << std::hex << value << ", " << std::dec << length
                      << " bytes: " << tail << " instead of " << expected;
      }
    }
  }
}

// A text cut anywhere, with the incomplete tail of the first piece put in
// front of the second, converts to the same as the whole: what the
// conversion of a file in blocks relies on. Valid and invalid bytes alike.
TEST(CodePage, TextCutAnywhereWithItsTailCarriedConvertsLikeTheWhole) {
  const std::pair<const char*, std::string> texts[] = {
      {"65001", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xC3\x80\xF0\x9F\xED\xA0\x80z"},
      {"932", "a\x82\xA0\x82\x82\x82 \x82\x85\x40\x93\xFA\xB1\x85\x82\xA0\x82"},
      {"54936", "a\x81\x30\x81\x30\xC4\xE3\x81\x30\x81 \x95\x32\x82\x36\x81\x30\x81\x81\x30"
                "\x84\x31\xA5\x30\xFF\x81\x30z\x81\xFF\xC4"},
  };
  for (const auto& [name, text] : texts) {
    for (auto& [path, code_page] : PathsFor(name)) {
      if (code_page == nullptr) continue;
      const std::u16string whole = ToWide(*code_page, text);
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::string first = text.substr(0, cut);
        const std::size_t keep = first.size() - static_cast<std::size_t>(Tail(*code_page, first));
        const std::u16string pieces =
            ToWide(*code_page, first.substr(0, keep)) + ToWide(*code_page, text.substr(keep));
        EXPECT_EQ(Hex(pieces), Hex(whole)) << path->label << " cut at " << cut;
      }
    }
  }
}

// iconv's UHC converter reports the bad pair A2 E8 only behind its bytes:
// at the end of the text nothing is left to skip, and the conversion ends
// there rather than read on past the text.
TEST(CodePage, IconvStoppingBehindTheTextEndsTheConversion) {
  std::string error;
  auto uhc = CodePage::OpenThroughIconv("949", &error);
  ASSERT_NE(uhc, nullptr) << error;
  const std::string text = "a\xA2\xE8";
  EXPECT_EQ(Hex(ToWide(*uhc, text)), Hex(std::u16string(u"a\uFFFD")));
  encoding::Units units;
  ASSERT_TRUE(uhc->NewDecoder()->Decode(reinterpret_cast<const unsigned char*>(text.data()),
                                        text.size(), true, units));
  EXPECT_EQ(Hex(std::u16string(units.data(), units.size())), Hex(std::u16string(u"a\uFFFD")));
}

// UTF-7: where iconv stops, the text goes on as iconv -c has it, with one
// U+FFFD for what that leaves out; ASCII after a broken run stays ASCII.
TEST(CodePage, Utf7ReplacesWhatIconvLeavesOutAndGoesOn) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      {"+2D3eAA-x", u"\U0001F600x"},       // a pair of surrogates
      {"+2D3eAA", u"\U0001F600"},          // a run the end of the text ends
      {"+/v8-", u"\uFEFF"},
      {"a+-b", u"a+b"},
      {"+AOk\x80x", u"\u00E9\uFFFDx"},    // a byte no run holds ends it
      {"+2D0-ABC", u"\uFFFDABC"},          // a high surrogate alone
      {"+2D0 ABC", u"\uFFFDABC"},          // ... and the byte ending its run with it
      {"+3gE-A", u"\uFFFDA"},              // a low surrogate alone
      {"+2D3-x", u"\uFFFDx"},              // bits left that are no code unit
      {"+AG-x", u"\uFFFDx"},
      {"+2D0AQQ-x", u"\uFFFDQQ-x"},        // a high surrogate before no low one
      {"\x80~\\a", u"\uFFFD\uFFFD\uFFFDa"},  // bytes that are no character
      {"a+", u"a\uFFFD"},                  // a "+" at the very end
      {"+2D0", u""},                        // dropped at the very end, as iconv drops it
  };
  std::string error;
  auto utf7 = CodePage::Open("65000", &error);
  ASSERT_NE(utf7, nullptr) << error;
  EXPECT_EQ(utf7->converted_by(), "UTF-7");
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(ToWide(*utf7, c.bytes)), Hex(c.wide)) << c.bytes;
  }
}

// A text in pieces, cut anywhere, converts as the whole text does, in every
// kind of code page: the state and an unfinished sequence go on into the
// next piece. Valid and invalid bytes alike.
TEST(CodePage, TextInPiecesCutAnywhereConvertsLikeTheWhole) {
  const std::pair<const char*, std::string> texts[] = {
      {"50220", "a\x1B$B\x24\x22\x46\x7C\x1B(Bb\x1B$B\x24\x1B(J\x5C\x1B(B\x80\x1B$"},
      {"65000", "a+ZeVnLA-b+-c+2D3eAA+AOk\x80+2D0-d+3gE-e~+AG-f+"},
      {"iconv:65000", "a+ZeVnLA-b+-c+2D3eAA+AOk-d"},
      {"54936", "a\x81\x30\x81\x30\xC4\xE3\x95\x32\x82\x36\xFF\x81\x30z\xC4"},
      {"54936", "\x81\x30\x81\x20\xFE\x51\x84\x31\xA5\x30\x81\x30\x81\x81\x30\x81\xFF\x81"},
      {"51932", "a\xC6\xFC\x8F\xB0\xA1\x8E\xB1\xC6z\x8F"},
      {"ISO-2022-KR", "\x1B$)Ca\x0E\x21\x21\x30\x21\x0Fb\x0E\x30\x21"},
      {"1252", "caf\xE9 \x81\x80z"},
      {"65001", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xC3\x80\xF0\x9F\xED\xA0\x80z\xF0"},
      {"bytewise:65001", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xC3\x80\xF0\x9F\xED\xA0\x80z"},
      {"932", "a\x82\xA0\x82\x82\x82 \x82\x85\x40\x93\xFA\xB1\x85\x82\xA0\x82"},
  };
  for (const auto& [name, text] : texts) {
    std::string error;
    auto code_page = CodePage::Open(name, &error);
    ASSERT_NE(code_page, nullptr) << name << ": " << error;
    const std::u16string whole = ToWide(*code_page, text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      for (std::size_t second = cut; second <= text.size(); ++second) {
        auto decoder = code_page->NewDecoder();
        ASSERT_NE(decoder, nullptr) << name;
        encoding::Units units;
        ASSERT_TRUE(decoder->Decode(bytes, cut, false, units));
        ASSERT_TRUE(decoder->Decode(bytes + cut, second - cut, false, units));
        ASSERT_TRUE(decoder->Decode(bytes + second, text.size() - second, true, units));
        EXPECT_EQ(Hex(std::u16string(units.data(), units.size())), Hex(whole))
            << name << " cut at " << cut << " and " << second;
      }
    }
  }
}

// GB18030's bad sequences, in every way of ours and in a decoder fed the
// text in two pieces cut anywhere: an ASCII byte is always itself, a lead
// byte and a byte 80-FF that make no pair are one U+FFFD, and four bytes
// that break off or are no character give U+FFFD for their first byte, the
// rest read again. `invalid`: the bytes that became U+FFFD.
TEST(CodePage, Gb18030BadSequencesNeverChangeTheBytesBehindThem) {
  struct Case {
    std::string bytes;
    std::u16string wide;
    std::uint64_t invalid;
  };
  const Case cases[] = {
      {"\x81", u"\uFFFD", 1},                      // a lead byte at the end
      {"\x81 \x81\x7F", u"\uFFFD \uFFFD\x7F", 2},  // before ASCII that makes no pair
      {"\x81\xFF" "a", u"\uFFFD" "a", 2},            // before FF: one U+FFFD for both
      {"\x80\xFF", u"\uFFFD\uFFFD", 2},
      {"\x81\x30", u"\uFFFD" "0", 1},               // four bytes cut short
      {"\x81\x30\x81", u"\uFFFD" "0\uFFFD", 2},
      {"\x81\x30 x", u"\uFFFD" "0 x", 1},            // the third no lead byte
      {"\x81\x30\x81\x20", u"\uFFFD" "0\uFFFD ", 2},  // the fourth no digit
      {"\x81\x30\x81\xFF", u"\uFFFD" "0\uFFFD", 3},
      // Numbers that are no character: between the planes, beyond U+10FFFF.
      {"\x84\x31\xA5\x30", u"\uFFFD" "1\uFFFD" "0", 2},
      {"\xE3\x32\x9A\x36", u"\uFFFD" "2\uFFFD" "6", 2},
      {"\xFE\x39\xFE\x39", u"\uFFFD" "9\uFFFD" "9", 2},
      // The ends of the ranges.
      {"\x81\x30\x81\x30\x84\x31\xA4\x39", u"\u0080\uFFFF", 0},
      {"\x90\x30\x81\x30\xE3\x32\x9A\x35", u"\U00010000\U0010FFFF", 0},
      {"a\x81\x30\x81\x30\xC4\xE3\x81\x30z\xC4", u"a\u0080\u4F60\uFFFD" "0z\uFFFD", 2},
  };
  for (const encoding::WayInfo& info : encoding::kWays) {
    if (info.way == encoding::Way::kIconv || !encoding::Runs(info.way)) continue;
    std::string error;
    const auto code_page = CodePage::Open(std::string(info.prefix) + "54936", &error);
    ASSERT_NE(code_page, nullptr) << error;
    for (const Case& c : cases) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
      EXPECT_EQ(Hex(ToWide(*code_page, c.bytes)), Hex(c.wide)) << info.name << ": " << Hex(c.bytes);
      bool replaced = false;
      code_page->Decode(bytes, c.bytes.size(), nullptr, 0, &replaced);
      EXPECT_EQ(replaced, c.invalid != 0) << info.name << ": " << Hex(c.bytes);
      for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        const auto decoder = code_page->NewDecoder();
        encoding::Units units;
        ASSERT_TRUE(decoder->Decode(bytes, cut, false, units));
        ASSERT_TRUE(decoder->Decode(bytes + cut, c.bytes.size() - cut, true, units));
        EXPECT_EQ(Hex(std::u16string(units.data(), units.size())), Hex(c.wide))
            << info.name << ": " << Hex(c.bytes) << "cut at " << cut;
        EXPECT_EQ(decoder->invalid_bytes(), c.invalid)
            << info.name << ": " << Hex(c.bytes) << "cut at " << cut;
      }
    }
  }
}

// Every byte, pair and four-byte sequence on its own as iconv has it, the
// tables having been made from iconv: what iconv refuses begins with
// U+FFFD. And all that iconv takes, one text, as iconv converts it.
TEST(CodePage, Gb18030EverySequenceIsIconvs) {
  iconv_t descriptor = iconv_open("UTF-16LE", "GB18030");
  ASSERT_NE(descriptor, reinterpret_cast<iconv_t>(-1));
  auto through_iconv = [&](const unsigned char* bytes, std::size_t length) {
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    char out[16];
    char* target = out;
    std::size_t in_left = length;
    std::size_t out_left = sizeof out;
    std::optional<std::u16string> wide;
    if (iconv(descriptor, &in, &in_left, &target, &out_left) != static_cast<std::size_t>(-1)) {
      wide.emplace();
      for (char* at = out; at + 1 < target; at += 2) {
        wide->push_back(static_cast<char16_t>(static_cast<unsigned char>(at[0]) |
                                              static_cast<unsigned char>(at[1]) << 8));
      }
    }
    return wide;
  };
  std::string error;
  const auto ours = CodePage::Open("54936", &error);
  ASSERT_NE(ours, nullptr) << error;
  std::string valid;
  int wrong = 0;
  auto check = [&](std::initializer_list<unsigned> values) {
    unsigned char bytes[4];
    std::size_t length = 0;
    for (unsigned value : values) bytes[length++] = static_cast<unsigned char>(value);
    const std::optional<std::u16string> reference = through_iconv(bytes, length);
    const std::u16string wide =
        ToWide(*ours, std::string(reinterpret_cast<const char*>(bytes), length));
    const bool good = reference ? wide == *reference : !wide.empty() && wide[0] == u'\uFFFD';
    if (reference) valid.append(reinterpret_cast<const char*>(bytes), length);
    if (!good && ++wrong <= 10) {
      ADD_FAILURE() << Hex(std::string(reinterpret_cast<const char*>(bytes), length)) << "is "
                    << Hex(wide) << "not " << (reference ? Hex(*reference) : "U+FFFD first");
    }
  };
  for (unsigned b1 = 0; b1 < 256; ++b1) {
    check({b1});
    if (b1 < 0x81 || b1 > 0xFE) continue;
    for (unsigned b2 = 0; b2 < 256; ++b2) {
      if (b2 < 0x30 || b2 > 0x39) {
        check({b1, b2});
        continue;
      }
      for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) check({b1, b2, b3, b4});
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  iconv_close(descriptor);
  const std::optional<std::u16string> whole = IconvReference("GB18030", valid);
  ASSERT_TRUE(whole.has_value());
  for (const encoding::WayInfo& info : encoding::kWays) {
    if (info.way == encoding::Way::kIconv || !encoding::Runs(info.way)) continue;
    const auto code_page = CodePage::Open(std::string(info.prefix) + "54936", &error);
    ASSERT_NE(code_page, nullptr) << error;
    EXPECT_TRUE(ToWide(*code_page, valid) == *whole) << info.name;
  }
}

// A build that carries no tables (one for another processor) asks iconv
// for them when GB18030 is first opened: every byte, pair and four-byte
// sequence of the first plane, the first and last of the other planes and
// those beyond, each behind a line end, read as the carried tables read it.
TEST(CodePage, Gb18030TablesAskedWhenOpenedAreTheCarriedOnes) {
  const auto carried = encoding::MakeGb18030CodePage(encoding::Way::kByteWise);
  const auto made_now = encoding::MakeGb18030CodePage(encoding::Way::kByteWise, true);
  ASSERT_TRUE(carried != nullptr && made_now != nullptr);
  std::string text;
  for (unsigned b1 = 0; b1 < 256; ++b1) {
    text += {static_cast<char>(b1), '\n'};
    for (unsigned b2 = 0; b1 >= 0x81 && b2 < 256; ++b2) {
      if (b2 < 0x30 || b2 > 0x39) {
        text += {static_cast<char>(b1), static_cast<char>(b2), '\n'};
        continue;
      }
      for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) {
          if (b1 > 0x84 && b3 > 0x82 && b3 < 0xFD) continue;
          text += {static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                   static_cast<char>(b4), '\n'};
        }
      }
    }
  }
  const std::u16string expected = ToWide(*carried, text);
  // Each line end is itself, whatever came before it.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), u'\n'),
            std::count(text.begin(), text.end(), '\n'));
  EXPECT_TRUE(ToWide(*made_now, text) == expected);
}

TEST(CodePage, CharactersWithoutARepresentationBecomeABestFitOrAQuestionMark) {
  struct Case {
    const char* name;
    std::u16string wide;
    std::string bytes;
  };
  const Case cases[] = {
      {"1252", u"\u0151\u0142\u0141", "olL"},  // accents dropped: best fits
      {"1252", u"\u2192", "?"},                  // "->" would be two characters
      {"1252", u"\u1E9E", "?"},                  // "SS" likewise
      {"1252", u"\U0001F600", "?"},
      {"1252", u"a\xD800" "b\xDC00", "a?b?"},   // unpaired surrogates
      {"1252", u"\uFFFD", "?"},
      {"932", u"\u0151\u65E5", "o\x93\xFA"},
      {"932", u"\U0001F600\xD800", "??"},
      {"65001", u"\xDC00" "a\xD800", "?a?"},
      {"65001", u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    for (auto& [path, code_page] : PathsFor(c.name)) {
      if (code_page == nullptr) continue;
      EXPECT_EQ(FromWide(*code_page, c.wide), c.bytes) << path->label << ": " << Hex(c.wide);
    }
  }
}

TEST(CodePage, BufferTooSmallGivesZeroAndExactRoomIsEnough) {
  const std::string bytes = kAsciiRun + "\xE4";
  for (const Path& path : kPaths) {
    auto code_page = OpenPath(path);
    if (code_page == nullptr) continue;
    const int needed = code_page->ToWide(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    ASSERT_GT(needed, 1) << path.label;
    std::u16string wide(static_cast<std::size_t>(needed), u'\0');
    EXPECT_EQ(code_page->ToWide(bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                needed - 1), 0) << path.label;
    EXPECT_EQ(code_page->ToWide(bytes.data(), static_cast<int>(bytes.size()), wide.data(), needed),
              needed) << path.label;
    const int back = code_page->FromWide(wide.data(), needed, nullptr, 0);
    ASSERT_GT(back, 1) << path.label;
    std::string narrow(static_cast<std::size_t>(back), '\0');
    EXPECT_EQ(code_page->FromWide(wide.data(), needed, narrow.data(), back - 1), 0) << path.label;
    EXPECT_EQ(code_page->FromWide(wide.data(), needed, narrow.data(), back), back) << path.label;
  }
}

// A size query and the conversion after it need not be of the same bytes:
// a conversion of other bytes of the same length, in the same buffer or
// another, converts those bytes, whatever the query before it saw.
TEST(CodePage, Utf8ConversionAfterAQueryOfOtherBytesConvertsItsOwn) {
  std::string error;
  auto code_page = CodePage::Open("65001", &error);
  ASSERT_NE(code_page, nullptr) << error;
  const std::string asked = std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b');
  const std::vector<std::string> others = {
      std::string(40, 'a') + "\xE2\x82" + std::string(40, 'b'),  // ill-formed, one unit less
      std::string(40, 'a') + "e" + std::string(41, 'b'),          // one unit more
      std::string(39, 'a') + "\xC3\xA9" + std::string(41, 'b'),  // the same count
  };
  for (const std::string& other : others) {
    ASSERT_EQ(other.size(), asked.size());
    std::string buffer = asked;
    const int needed = code_page->ToWide(buffer.data(), static_cast<int>(buffer.size()), nullptr, 0);
    buffer = other;
    std::u16string wide(static_cast<std::size_t>(needed) + 1, u'\0');
    const int written = code_page->ToWide(buffer.data(), static_cast<int>(buffer.size()),
                                          wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(written));
    EXPECT_EQ(Hex(wide), Hex(ToWide(*CodePage::OpenByteWise("65001", &error), other)))
        << Hex(other);
  }
}

TEST(CodePage, NumbersAndNamesChooseTheirWayOfConverting) {
  const std::pair<const char*, std::string> cases[] = {
      {"1252", "single-byte table"},  {"1250", "single-byte table"},
      {"874", "single-byte table"},   {"437", "single-byte table"},
      {"866", "single-byte table"},   {"28591", "single-byte table"},
      {"windows-1251", "single-byte table"}, {"KOI8-R", "single-byte table"},
      {"65001", "UTF-8"},       {"utf8", "UTF-8"},
      {"932", "double-byte tables"},   {"Shift_JIS", "double-byte tables"},
      {"936", "double-byte tables"},   {"949", "double-byte tables"},
      {"950", "double-byte tables"},   {"54936", "GB18030 tables"},
      {"gb18030", "GB18030 tables"},   {"iconv:GB18030", "iconv"},
      {"EUC-JP", "EUC-JP tables"},     {"1200", "iconv"},
  };
  for (const auto& [name, kind] : cases) {
    std::string error;
    auto code_page = CodePage::Open(name, &error);
    ASSERT_NE(code_page, nullptr) << name << ": " << error;
    EXPECT_EQ(code_page->converted_by(), kind) << name;
  }
  for (const char* name : {"xyz", "", "99999", "UTF-8//TRANSLIT"}) {
    std::string error;
    EXPECT_EQ(CodePage::Open(name, &error), nullptr) << name;
    EXPECT_EQ(error, "unknown code page \"" + std::string(name) + "\"");
  }
}

// The tables made when the program was built are what this system's iconv
// gives now, and the usual code pages are among them.
TEST(CodePage, BuiltInSingleByteTablesAreTheSurveyOfIconv) {
  const std::vector<std::string_view> names = encoding::BuiltInSingleByteCharsets();
#if WEXLOR_BUILT_IN_TABLES
  for (const char* usual : {"CP1252", "CP1250", "WINDOWS-874", "CP437", "ISO-8859-1", "KOI8-R"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), usual), names.end()) << usual;
  }
#endif
  for (std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    auto to_wide = encoding::IconvConverter::Open(encoding::NativeUcs4Name(), std::string(name));
    ASSERT_NE(to_wide, nullptr);
    const encoding::ByteSurvey survey = encoding::SurveyBytes(*to_wide);
    EXPECT_TRUE(survey.single_byte);
    const std::array<char16_t, 256>* table = encoding::BuiltInSingleByteTable(name);
    ASSERT_NE(table, nullptr);
    for (int value = 0; value < 256; ++value) {
      EXPECT_EQ(static_cast<int>((*table)[value]), static_cast<int>(survey.single[value]))
          << "byte " << value;
    }
  }
  // Any case of the name, and only the name.
  EXPECT_EQ(encoding::BuiltInSingleByteTable("cp1252"), encoding::BuiltInSingleByteTable("CP1252"));
  EXPECT_EQ(encoding::BuiltInSingleByteTable("CP125"), nullptr);
  EXPECT_EQ(encoding::BuiltInSingleByteTable("CP12522"), nullptr);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CodePage, ProcessCodePageComesFromTheVariableOrElseTheLocale) {
  {
    ScopedEnv chosen("WEXLOR_CODEPAGE", "xyz");
    std::string error;
    EXPECT_EQ(CodePage::ForProcess(&error), nullptr);
    EXPECT_EQ(error, "unknown code page \"xyz\" (WEXLOR_CODEPAGE)");
  }
  {
    ScopedEnv chosen("WEXLOR_CODEPAGE", "932");
    std::string error;
    auto code_page = CodePage::ForProcess(&error);
    ASSERT_NE(code_page, nullptr) << error;
    EXPECT_EQ(code_page->converted_by(), "double-byte tables");
  }
  {
    ScopedEnv chosen("WEXLOR_CODEPAGE", nullptr);
    ScopedEnv locale("LC_ALL", "C");
    std::string error;
    auto code_page = CodePage::ForProcess(&error);
    ASSERT_NE(code_page, nullptr) << error;
    EXPECT_EQ(code_page->converted_by(), "UTF-8");
  }
}

// One registry of names: every caller that reads the locale's character set
// takes plain ASCII as UTF-8, under each of its names.
TEST(CodePage, NamesMeanTheSameCharacterSetToEveryCaller) {
  for (const char* ascii : {"ANSI_X3.4-1968", "ASCII", "US-ASCII", "us_ascii", "646", ""}) {
    EXPECT_EQ(encoding::CharsetForLocale(ascii), "UTF-8") << ascii;
  }
  EXPECT_EQ(encoding::CharsetForLocale("utf8"), "UTF-8");
  EXPECT_EQ(encoding::CharsetForLocale("ISO-8859-15"), "ISO-8859-15");
  EXPECT_EQ(encoding::CharsetForLocale("EUC-JP"), "EUC-JP");
  const std::pair<const char*, const char*> numbers[] = {
      {"1252", "CP1252"},    {"65001", "UTF-8"},    {"28592", "ISO-8859-2"},
      {"54936", "GB18030"},  {"20127", "ANSI_X3.4-1968"}, {"51932", "EUC-JP"},
      {"GB18030", "GB18030"}, {"1234567", "CP1234567"},
  };
  for (const auto& [name, charset] : numbers) EXPECT_EQ(encoding::CharsetFor(name), charset) << name;
  EXPECT_TRUE(encoding::IsDoubleByteCharset("Shift_JIS"));
  EXPECT_FALSE(encoding::IsDoubleByteCharset("EUC-JP"));
  {
    ScopedEnv locale("LC_ALL", "C");
    EXPECT_EQ(encoding::LocaleCharset(), "UTF-8");
  }
}

}  // namespace

// EUC-JP by our own decoder, in every way of converting but iconv alone:
// every byte, pair and 8F triple against iconv's character and the web's
// error rule (euc_jp_reference.h), the shapes of bad input as a table of
// what each must give, and texts in pieces cut anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_page_testing.h"
#include "euc_jp_reference.h"
#include "platform/encoding/code_page.h"

namespace {

using encoding::CodePage;

class EucJpWays : public testing::TestWithParam<encoding::WayInfo> {
 protected:
  void SetUp() override {
    std::string_view lacking;
    if (!encoding::Runs(GetParam().way, &lacking)) GTEST_SKIP() << lacking;
    if (GetParam().way == encoding::Way::kIconv) GTEST_SKIP() << "iconv has its own error rule";
    std::string error;
    code_page_ = CodePage::Open(std::string(GetParam().prefix) + "51932", &error);
    ASSERT_NE(code_page_, nullptr) << error;
    ASSERT_EQ(code_page_->converted_by(), "EUC-JP tables");
  }

  std::unique_ptr<CodePage> code_page_;
};

// Each sequence followed by an ASCII byte and by a pair, so that what it
// takes of the bytes behind it shows too. Where iconv takes the text, ours
// is iconv's.
TEST_P(EucJpWays, EveryByteAndPairAndTripleIsIconvsCharacterOrTheErrorRules) {
  std::vector<std::string> sequences;
  for (int first = 0; first < 256; ++first) {
    sequences.push_back(std::string(1, static_cast<char>(first)));
    if (first != 0x8E && first != 0x8F && first < 0xA0) continue;  // no lead byte
    for (int second = 0; second < 256; ++second) {
      const std::string pair{static_cast<char>(first), static_cast<char>(second)};
      if (first != 0x8F) {
        sequences.push_back(pair);
        continue;
      }
      for (int third = 0; third < 256; ++third) {
        sequences.push_back(pair + static_cast<char>(third));
      }
    }
  }
  int valid = 0;
  for (const std::string& sequence : sequences) {
    for (const std::string& behind : {std::string(), std::string("z"), std::string("\xA4\xA2")}) {
      const std::string text = sequence + behind;
      const std::u16string converted = ToWide(*code_page_, text);
      EXPECT_EQ(Hex(converted), Hex(euc_jp_reference::Decode(text))) << Hex(text);
      // With room to spare, which the steps of many bytes at a time want.
      char16_t roomy[16];
      const std::size_t count = code_page_->Decode(
          reinterpret_cast<const unsigned char*>(text.data()), text.size(), roomy, 16, nullptr);
      EXPECT_EQ(Hex(std::u16string(roomy, count)), Hex(converted)) << Hex(text);
      if (const std::optional<std::u16string> iconv = IconvReference("EUC-JP", text)) {
        EXPECT_EQ(Hex(converted), Hex(*iconv)) << Hex(text);
        if (behind.empty()) ++valid;
      }
    }
  }
  // ASCII, the C1 bytes, the kana, and JIS X 0208 and 0212 as glibc has them.
  EXPECT_EQ(valid, 128 + 30 + 63 + 6879 + 6067);
}

struct Shape {
  const char* bytes;
  std::u16string units;
  std::size_t invalid;  // bytes that became U+FFFD
};

// Every shape of bad input, each with what it gives and how many bytes it
// loses; around them valid characters, which must stay themselves.
const Shape kShapes[] = {
    {"\xC6", u"\uFFFD", 1},                      // a lead byte before the line end
    {"\xC6" "A", u"\uFFFDA", 1},                 // before ASCII: read again
    {"\xC6\x80", u"\uFFFD", 2},                  // before a byte 80-FF that is no trail
    {"\xC6\xA0z", u"\uFFFDz", 2},
    {"\xA9\xA1", u"\uFFFD", 2},                  // a JIS X 0208 pair that is empty
    {"\xA4\x8E\xB1", u"\uFFFD\uFFFD", 3},        // the lead takes 8E; B1 is then alone
    {"\x8E", u"\uFFFD", 1},
    {"\x8E" "a", u"\uFFFDa", 1},
    {"\x8E\xE0", u"\uFFFD", 2},                  // no half-width katakana
    {"\x8E\x8E\xB1", u"\uFFFD\uFFFD", 3},
    {"\x8F", u"\uFFFD", 1},
    {"\x8F" "a", u"\uFFFDa", 1},
    {"\x8F\x80" "a", u"\uFFFDa", 2},
    {"\x8F\xB0", u"\uFFFD", 2},                  // cut short by the line end
    {"\x8F\xB0" "a", u"\uFFFDa", 2},
    {"\x8F\xB0\x80", u"\uFFFD", 3},
    {"\x8F\xA1\xA1", u"\uFFFD", 3},              // a JIS X 0212 pair that is empty
    {"\xA0\xA4\xA2", u"\uFFFD\u3042", 1},        // A0 and FF take nothing
    {"\xFF\xA4\xA2", u"\uFFFD\u3042", 1},
    {"\x80\x8D\x90\x9F", u"\u0080\u008D\u0090\u009F", 0},
    {"\xA4\xA2\x8E\xB1\x8F\xB0\xA1\xC6\xFC", u"\u3042\uFF71\u4E02\u65E5", 0},
};

TEST_P(EucJpWays, BadInputBecomesOneReplacementPerShapeAndSparesTheBytesBehind) {
  for (const Shape& shape : kShapes) {
    for (const char* around : {"", "x", "\xC6\xFC"}) {
      const std::string text = std::string(around) + shape.bytes + "\n" + around;
      std::u16string expected = ToWide(*code_page_, around);
      const std::u16string after = expected;
      expected += shape.units + u"\n" + after;
      EXPECT_EQ(Hex(ToWide(*code_page_, text)), Hex(expected)) << Hex(text);
      bool replaced = false;
      code_page_->Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                         0, &replaced);
      EXPECT_EQ(replaced, shape.invalid != 0) << Hex(text);
      auto decoder = code_page_->NewDecoder();
      encoding::Units units;
      ASSERT_TRUE(decoder->Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  true, units));
      EXPECT_EQ(decoder->invalid_bytes(), shape.invalid) << Hex(text);
    }
  }
}

// A text of every kind of character and every bad shape, cut into two
// pieces at every place and into pieces of one, two and three bytes,
// converts as the whole text does.
TEST_P(EucJpWays, ATextInPiecesConvertsAsTheWhole) {
  std::string text = "plain ascii \xC6\xFC\xCB\xDC\x8E\xB1\x8F\xB0\xA1\x80";
  for (const Shape& shape : kShapes) text += std::string(shape.bytes) + "\xA4\xA2";
  text += "\x8F\xB0";
  const std::u16string whole = ToWide(*code_page_, text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  auto in_pieces = [&](const std::vector<std::size_t>& cuts) {
    auto decoder = code_page_->NewDecoder();
    encoding::Units units;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      EXPECT_TRUE(decoder->Decode(bytes + from, cut - from, false, units));
      from = cut;
    }
    EXPECT_TRUE(decoder->Decode(bytes + from, text.size() - from, true, units));
    return std::u16string(units.data(), units.size());
  };
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(Hex(in_pieces({cut})), Hex(whole)) << "cut at " << cut;
  }
  for (std::size_t step = 1; step <= 3; ++step) {
    for (std::size_t start = 0; start < step; ++start) {
      std::vector<std::size_t> cuts;
      for (std::size_t cut = start; cut <= text.size(); cut += step) cuts.push_back(cut);
      EXPECT_EQ(Hex(in_pieces(cuts)), Hex(whole)) << "pieces of " << step << " from " << start;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, EucJpWays, testing::ValuesIn(encoding::kWays), WayTestName);

// 51932 and iconv's names for EUC-JP take our decoder; 20932, Windows'
// other EUC-JP, stays with iconv, and so does iconv:51932.
TEST(EucJpNames, NumberAndNamesChooseTheDecoder) {
  const std::pair<const char*, std::string> cases[] = {
      {"51932", "EUC-JP tables"},  {"EUC-JP", "EUC-JP tables"},
      {"eucJP", "EUC-JP tables"},  {"euc_jp", "EUC-JP tables"},
      {"UJIS", "EUC-JP tables"},   {"bytewise:EUC-JP", "EUC-JP tables"},
      {"20932", "iconv"},          {"iconv:51932", "iconv"},
      {"EUC-JP-MS", "iconv"},
  };
  for (const auto& [name, kind] : cases) {
    std::string error;
    auto code_page = CodePage::Open(name, &error);
    ASSERT_NE(code_page, nullptr) << name << ": " << error;
    EXPECT_EQ(code_page->converted_by(), kind) << name;
  }
}

// Back to EUC-JP through iconv: every kind of character round-trips.
TEST(EucJpNames, CharactersAreWrittenBackAsEucJp) {
  std::string error;
  auto code_page = CodePage::Open("51932", &error);
  ASSERT_NE(code_page, nullptr) << error;
  const std::string text = "a/\xC6\xFC\x8E\xB1\x8F\xB0\xA1";
  const std::u16string wide = ToWide(*code_page, text);
  ASSERT_EQ(wide, u"a/\u65E5\uFF71\u4E02");
  char back[32] = {};
  const int count = code_page->FromWide(wide.data(), static_cast<int>(wide.size()), back, 32);
  EXPECT_EQ(std::string(back, static_cast<std::size_t>(count)), text);
}

}  // namespace

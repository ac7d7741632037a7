// UTF-8 in every way of converting it, the vector steps of each
// instruction set and the portable way's words above all, against the
// byte-wise decoder: whatever falls on the edges of an 8-byte word or a 16-,
// 32- or 64-byte step, at the end of the text or where the room runs out. A
// way this processor lacks is skipped with its reason.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "code_page_testing.h"
#include "platform/encoding/code_page.h"
#include "platform/encoding/vector_ways.h"

namespace {

using encoding::CodePage;

const CodePage& ByteWise() {
  static const std::unique_ptr<CodePage> code_page = [] {
    std::string error;
    return CodePage::OpenByteWise("65001", &error);
  }();
  return *code_page;
}

struct Result {
  std::u16string wide;
  bool replaced = false;
  std::size_t invalid = 0;  // the bytes that became U+FFFD
};

Result ByteWiseResult(const std::string& text) {
  Result result;
  result.wide = ToWide(ByteWise(), text, "bytewise");
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  ByteWise().Decode(bytes, text.size(), nullptr, 0, &result.replaced);
  std::u16string wide(2 * text.size() + 16, u'\0');
  ByteWise().DecodeCounting(bytes, text.size(), wide.data(), wide.size(), &result.invalid);
  return result;
}

// The ways of our own (iconv replaces ill-formed UTF-8 a byte at a time).
class Utf8Ways : public testing::TestWithParam<encoding::WayInfo> {
 protected:
  void SetUp() override {
    std::string_view lacking;
    if (!encoding::Runs(GetParam().way, &lacking)) GTEST_SKIP() << lacking;
    std::string error;
    code_page_ = CodePage::Open(std::string(GetParam().prefix) + "65001", &error);
    ASSERT_NE(code_page_, nullptr) << error;
  }

  // The way's count and conversion of `text`, into exactly the room the
  // count gives, with guards behind it that must stay as they are; and the
  // conversion with room for more units than the text has bytes, as the
  // program gives it, with the bytes it replaced counted.
  Result WayResult(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    Result counted;
    const std::size_t units = code_page_->Decode(bytes, text.size(), nullptr, 0, &counted.replaced);
    std::u16string wide(units + 80, u'\x2A');
    Result result;
    const std::size_t written =
        code_page_->Decode(bytes, text.size(), wide.data(), units, &result.replaced);
    EXPECT_EQ(written, units) << "the count and the conversion disagree";
    EXPECT_EQ(counted.replaced, result.replaced) << "the count and the conversion disagree";
    EXPECT_EQ(wide.substr(units), std::u16string(80, u'\x2A')) << "written beyond the room";
    wide.resize(written == CodePage::kNoRoom ? 0 : written);
    result.wide = wide;
    std::u16string ample(2 * text.size() + 16, u'\0');
    const std::size_t ample_written = code_page_->DecodeCounting(bytes, text.size(), ample.data(),
                                                                 ample.size(), &result.invalid);
    EXPECT_EQ(ample_written, units) << "the conversion with more room differs";
    ample.resize(ample_written == CodePage::kNoRoom ? 0 : ample_written);
    EXPECT_EQ(Hex(ample), Hex(result.wide)) << "the conversion with more room differs";
    return result;
  }

  void ExpectSame(const std::string& text) {
    const Result expected = ByteWiseResult(text);
    const Result actual = WayResult(text);
    EXPECT_EQ(Hex(actual.wide), Hex(expected.wide)) << GetParam().name << " of " << Hex(text);
    EXPECT_EQ(actual.replaced, expected.replaced) << GetParam().name << " of " << Hex(text);
    EXPECT_EQ(actual.invalid, expected.invalid) << GetParam().name << " of " << Hex(text);
  }

  std::unique_ptr<CodePage> code_page_;
};

// Characters and maximal subparts, each placed at every byte of two steps
// of 64 and then some: after ASCII and after three-byte characters, and
// followed by nothing (the end of the text), by ASCII, by continuation
// bytes that do not fit, and by characters of three and four bytes, a few
// or many.
TEST_P(Utf8Ways, EveryPieceAtEveryPlaceOfAStepConvertsAsByteByByte) {
  const std::string pieces[] = {
      // Characters of two, three and four bytes, at both ends of their ranges.
      "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
      "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      // Lone bytes, truncated sequences, overlong forms, surrogates, values
      // beyond U+10FFFF and bytes that begin nothing.
      "\x80", "\xBF\x80\xBF", "\xC2", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF",
      "\xE2\x82", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF0\x9F\x98",
      "\xF0\x9F", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF",
      "\xF1\x80\x80\xE1\x80\xC2",
  };
  const std::string befores[] = {"a", "\xE6\x97\xA5"};
  // The last, long enough for a way that goes word by word after something
  // ill-formed to go back to a character at a time in the middle of it.
  std::string long_after;
  for (int k = 0; k < 8; ++k) long_after += "\xE6\x97\xA5\xF0\x9F\x98\x80";
  const std::string afters[] = {"",
                                std::string(70, 'z'),
                                "\x80\x80\x80\x80\x80",
                                "\xE6\x97\xA5\xE6\x97\xA5",
                                "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
                                long_after};
  {
    for (const std::string& piece : pieces) {
      for (const std::string& before : befores) {
        for (const std::string& after : afters) {
          for (std::size_t place = 0; place < 2 * 64 + 8; ++place) {
            // `place` bytes in front: whole characters of `before`, ASCII
            // for the rest.
            std::string text(place % before.size(), 'b');
            for (std::size_t k = 0; k < place / before.size(); ++k) text += before;
            text += piece;
            text += after;
            ExpectSame(text);
            if (HasFailure()) return;  // one text shows it; thousands would bury it
          }
        }
      }
    }
  }
}

// Random bytes, half of them ASCII as in any binary file, and random
// sequences of lead and continuation bytes, of every length up to a few
// steps and a whole block; each also with less room than it needs.
TEST_P(Utf8Ways, RandomBytesConvertAsByteByByteAndFitTheRoomExactly) {
  std::mt19937 random(65001);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = round < 400 ? static_cast<std::size_t>(round) : random() % 1100;
    std::string text(length, '\0');
    for (char& byte : text) {
      // Every third text mostly of lead and continuation bytes, where
      // whole characters and near misses are common.
      byte = static_cast<char>(round % 3 == 0 ? 0x80 + random() % 0x80 : random() % 0x100);
    }
    ExpectSame(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t units = code_page_->Decode(bytes, length, nullptr, 0, nullptr);
    if (units == 0) continue;
    // One unit short: refused, and nothing written beyond the room; the
    // vector steps and the portable way, which write whole words, write
    // nothing at all then.
    std::u16string wide(units + 80, u'\x2A');
    EXPECT_EQ(code_page_->Decode(bytes, length, wide.data(), units - 1, nullptr), CodePage::kNoRoom)
        << GetParam().name << " of " << Hex(text);
    const encoding::Way way = GetParam().way;
    const bool steps = way == encoding::Way::kAvx2 || way == encoding::Way::kAvx512 ||
                       way == encoding::Way::kPortable ||
                       (way == encoding::Way::kBaseline && !WEXLOR_SSE2);
    const std::size_t untouched = steps ? 0 : units - 1;
    EXPECT_EQ(wide.substr(untouched), std::u16string(units + 80 - untouched, u'\x2A'))
        << GetParam().name << " of " << Hex(text);
    if (HasFailure()) return;
  }
}

std::vector<encoding::WayInfo> OwnWays() {
  std::vector<encoding::WayInfo> ways;
  for (const encoding::WayInfo& info : encoding::kWays) {
    if (info.way != encoding::Way::kIconv) ways.push_back(info);
  }
  return ways;
}

INSTANTIATE_TEST_SUITE_P(Ways, Utf8Ways, testing::ValuesIn(OwnWays()), WayTestName);

}  // namespace

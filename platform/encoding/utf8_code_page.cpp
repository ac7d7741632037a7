// UTF-8 by a decoder of our own: runs of ASCII are widened 16 bytes at a
// time, and anything that is no well-formed UTF-8 becomes one U+FFFD per
// maximal subpart, the replacement the Unicode standard recommends. An
// overlong form, an encoded surrogate, a value beyond U+10FFFF and a
// truncated sequence are all caught by the byte ranges of unicode::Utf8LeadOf.
//
// On processors with AVX2 every text goes through the vector steps instead
// (vector_sse2_avx2.h, vector_avx512.h), well-formed or not: 32 bytes at a
// time, or 64 with AVX-512, each chosen at run time from what the C library
// found at start-up (vector_ways.cpp), with the same replacements and
// characters of four bytes written as both surrogates in the same step. The
// byte-wise decoder below is the one the steps are checked against, one
// byte at a time. On arm64 the NEON steps (vector_neon.h), 16 bytes at a
// time, are the baseline; elsewhere, SSE2 too, the portable way's decoder
// (vector_baseline.h): a word of ASCII at a time, well-formed characters by
// a predicted branch, and text that is no UTF-8 a word at a time without a
// branch on its bytes.
#include <algorithm>
#include <string_view>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/utf8.h"
#include "platform/encoding/vector_kernels.h"

namespace encoding {

static_assert(kNoRoom == CodePage::kNoRoom);

namespace {

// One sequence read from text[0] (not ASCII). An ill-formed sequence is
// its maximal subpart: the lead byte and the continuation bytes that fit,
// or the lone byte that begins no sequence.
struct Sequence {
  std::size_t length;
  char32_t character;  // U+FFFD when ill-formed
  bool ill_formed;
};

Sequence ReadSequence(const unsigned char* text, std::size_t length) {
  const unicode::Utf8Lead lead = unicode::Utf8LeadOf(text[0]);
  if (lead.continuations < 0) return {1, kReplacement, true};
  char32_t value = text[0] & (0x3F >> lead.continuations);
  std::size_t taken = 1;
  for (int k = 0; k < lead.continuations; ++k, ++taken) {
    if (taken == length) return {taken, kReplacement, true};
    const unsigned char next = text[taken];
    const unsigned char low = k == 0 ? lead.low : 0x80;
    const unsigned char high = k == 0 ? lead.high : 0xBF;
    if (next < low || next > high) return {taken, kReplacement, true};
    value = (value << 6) | (next & 0x3F);
  }
  return {taken, value, false};
}

class Utf8CodePage final : public CodePage {
 public:
  explicit Utf8CodePage(Way way) : CodePage("UTF-8"), way_(way) {}

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    switch (way_) {
#if WEXLOR_X86_KERNELS
      case Way::kAvx512:
        return wide != nullptr ? avx512::Utf8Convert(text, length, wide, room, replaced)
                               : avx512::Utf8Units(text, length, replaced);
      case Way::kAvx2:
        return wide != nullptr ? avx2::Utf8Convert(text, length, wide, room, replaced)
                               : avx2::Utf8Units(text, length, replaced);
#endif
      case Way::kByteWise:
        return wide != nullptr ? Run<BaselineKernels, true>(text, length, wide, room, replaced)
                               : Run<BaselineKernels, false>(text, length, nullptr, 0, replaced);
#if WEXLOR_NEON
      case Way::kBaseline:
        return wide != nullptr ? neon::Utf8Convert(text, length, wide, room, replaced)
                               : neon::Utf8Units(text, length, replaced);
#else
      // SSE2 has no byte shuffle to take UTF-8 apart with: its baseline is
      // the portable decoder, whose words of text that is no UTF-8 go twice
      // as fast as a byte at a time.
      case Way::kBaseline:
#endif
      case Way::kPortable:
        return wide != nullptr ? portable::Utf8Convert(text, length, wide, room, replaced)
                               : portable::Utf8Units(text, length, replaced);
      default:
        return wide != nullptr ? Run<NativeKernels, true>(text, length, wide, room, replaced)
                               : Run<NativeKernels, false>(text, length, nullptr, 0, replaced);
    }
  }

  Traits traits() const override { return {4, false}; }
  std::string_view converted_by() const override { return "UTF-8"; }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    return unicode::Utf8IncompleteTail(text, length);
  }

  // Each unit of a well-formed character stands for the bytes UTF-8 writes
  // it in, U+FFFD for none, but where the text holds U+FFFD itself (EF BF
  // BD, which is always a character): what is left of the length is the
  // bytes of the broken parts.
  std::size_t InvalidBytes(const unsigned char* text, std::size_t length, const char16_t* units,
                           std::size_t count) const override {
    std::size_t valid = way_ == Way::kByteWise ? BaselineKernels::Utf8Bytes(units, count, false)
                                               : NativeKernels::Utf8Bytes(units, count, false);
    const std::string_view view(reinterpret_cast<const char*>(text), length);
    for (std::size_t at = view.find("\xEF\xBF\xBD"); at != std::string_view::npos;
         at = view.find("\xEF\xBF\xBD", at + 3)) {
      valid += 3;
    }
    return valid < length ? length - valid : 0;
  }

  // The portable way counts the bytes it replaces as it converts them.
  std::size_t DecodeCounting(const unsigned char* text, std::size_t length, char16_t* wide,
                             std::size_t room, std::size_t* invalid) const override {
    switch (way_) {
#if !WEXLOR_NEON
      case Way::kBaseline:
#endif
      case Way::kPortable: {
        const std::size_t units =
            portable::Utf8Convert(text, length, wide, room, nullptr, invalid);
        if (units == kNoRoom) *invalid = 0;
        return units;
      }
      default:
        return CodePage::DecodeCounting(text, length, wide, room, invalid);
    }
  }

  // A well-formed sequence whole (a character of four bytes is two units),
  // or its maximal subpart, one U+FFFD.
  Character FirstCharacter(const unsigned char* text, std::size_t length,
                           char16_t* units) const override {
    if (length == 0) return {0, 0};
    if (text[0] < 0x80) {
      units[0] = text[0];
      return {1, 1};
    }
    const Sequence sequence = ReadSequence(text, length);
    if (sequence.character <= 0xFFFF) {
      units[0] = static_cast<char16_t>(sequence.character);
      return {sequence.length, 1};
    }
    units[0] = static_cast<char16_t>(0xD800 + ((sequence.character - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((sequence.character - 0x10000) & 0x3FF));
    return {sequence.length, 2};
  }

 protected:
  std::size_t EncodeOne(char32_t c, char* out) const override {
    return unicode::EncodeUtf8(c, out);
  }

 private:
  // One loop for the size query and the conversion, so that both count
  // alike.
  template <typename Kernels, bool kWrite>
  static std::size_t Run(const unsigned char* text, std::size_t length, char16_t* wide,
                         std::size_t room, bool* replaced) {
    std::size_t i = 0;
    std::size_t units = 0;
    bool bad = false;
    while (i < length) {
      const unsigned char byte = text[i];
      if (byte < 0x80) {
        // One byte of ASCII before something else, as often in text that
        // is no UTF-8 at all, without a run's set-up.
        if (length - i >= 2 && text[i + 1] >= 0x80) {
          if constexpr (kWrite) {
            if (units == room) return kNoRoom;
            wide[units] = byte;
          }
          ++units;
          ++i;
          continue;
        }
        const std::size_t ascii =
            AsciiRun<Kernels, kWrite>(text + i, length - i, wide, units, room);
        if (ascii == 0) return kNoRoom;
        i += ascii;
        units += ascii;
        continue;
      }
      // The well-formed two- and three-byte forms, which make up nearly all
      // text that is not ASCII, are read here; the rest below. The lead's
      // ranges keep out overlong forms and encoded surrogates.
      char32_t character = 0;
      std::size_t taken = 0;
      const unicode::Utf8Lead& lead = unicode::kUtf8Leads[byte];
      if (lead.continuations < 0) {
        // A byte that begins no character: a maximal subpart of its own.
        character = kReplacement;
        taken = 1;
        bad = true;
      } else if (lead.continuations == 1) {
        character = kReplacement;
        taken = 1;
        if (length - i >= 2 && (text[i + 1] & 0xC0) == 0x80) {
          character = (char32_t{byte} & 0x1F) << 6 | (text[i + 1] & 0x3F);
          taken = 2;
        } else {
          bad = true;  // a lead byte without its continuation
        }
      } else if (lead.continuations == 2 && length - i >= 3 && text[i + 1] >= lead.low &&
                 text[i + 1] <= lead.high && (text[i + 2] & 0xC0) == 0x80) {
        character = (char32_t{byte} & 0x0F) << 12 | (char32_t{text[i + 1]} & 0x3F) << 6 |
                    (text[i + 2] & 0x3F);
        taken = 3;
      }
      if (taken == 0) {
        const Sequence sequence = ReadSequence(text + i, length - i);
        character = sequence.character;
        taken = sequence.length;
        bad = bad || sequence.ill_formed;
      }
      i += taken;
      if (character <= 0xFFFF) {
        if constexpr (kWrite) {
          if (units == room) return kNoRoom;
          wide[units] = static_cast<char16_t>(character);
        }
        units += 1;
      } else {
        if constexpr (kWrite) {
          if (room - units < 2) return kNoRoom;
          wide[units] = static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
          wide[units + 1] = static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
        }
        units += 2;
      }
    }
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  Way way_;
};

}  // namespace

std::unique_ptr<CodePage> MakeUtf8CodePage(Way way) {
  return std::make_unique<Utf8CodePage>(way);
}

}  // namespace encoding

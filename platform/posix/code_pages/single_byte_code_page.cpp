// Single-byte code pages: every byte is one character, looked up in a table
// that iconv filled once when the code page was opened.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/posix/code_pages/code_page_kinds.h"
#include "platform/posix/code_pages/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WEXLOR_SINGLE_BYTE_AVX2 1
#include <immintrin.h>
#else
#define WEXLOR_SINGLE_BYTE_AVX2 0
#endif

namespace posix {

namespace {

#if WEXLOR_SINGLE_BYTE_AVX2
// The code units of the bytes first to first + 31, low and high bytes
// apart, as the tables of a byte shuffle.
struct NearRange {
  std::array<std::uint8_t, 16> low[2];
  std::array<std::uint8_t, 16> high[2];
  std::array<std::uint8_t, 16> undefined[2];  // 0xFF for a byte the code page lacks
};

__attribute__((target("avx2"))) inline __m256i Broadcast(const std::array<std::uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// 32 bytes a step, without a branch: each byte is its own code unit unless
// it lies in the range, whose units come from the tables. kCheck: whether a
// byte the code page lacks was met is gathered on the way, into `bad`.
template <bool kCheck>
__attribute__((target("avx2"))) std::size_t WidenWithRangeAvx2(
    const unsigned char* text, std::size_t length, char16_t* wide, const NearRange& tables,
    int first, int span, bool* bad) {
  const __m256i low0 = Broadcast(tables.low[0]);
  const __m256i low1 = Broadcast(tables.low[1]);
  const __m256i high0 = Broadcast(tables.high[0]);
  const __m256i high1 = Broadcast(tables.high[1]);
  const __m256i first_v = _mm256_set1_epi8(static_cast<char>(first));
  const __m256i span_v = _mm256_set1_epi8(static_cast<char>(span));
  [[maybe_unused]] const __m256i undefined0 = Broadcast(tables.undefined[0]);
  [[maybe_unused]] const __m256i undefined1 = Broadcast(tables.undefined[1]);
  [[maybe_unused]] __m256i met = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; length - i >= 32; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i index = _mm256_sub_epi8(bytes, first_v);
    const __m256i inside = _mm256_cmpeq_epi8(_mm256_max_epu8(index, span_v), span_v);
    // Bit 4 of the index, moved to bit 7, chooses the second table.
    const __m256i second = _mm256_slli_epi16(index, 3);
    const __m256i low = _mm256_blendv_epi8(_mm256_shuffle_epi8(low0, index),
                                           _mm256_shuffle_epi8(low1, index), second);
    const __m256i high = _mm256_blendv_epi8(_mm256_shuffle_epi8(high0, index),
                                            _mm256_shuffle_epi8(high1, index), second);
    if constexpr (kCheck) {
      met = _mm256_or_si256(
          met, _mm256_and_si256(inside, _mm256_blendv_epi8(_mm256_shuffle_epi8(undefined0, index),
                                                           _mm256_shuffle_epi8(undefined1, index),
                                                           second)));
    }
    const __m256i unit_low = _mm256_permute4x64_epi64(_mm256_blendv_epi8(bytes, low, inside), 0xD8);
    const __m256i unit_high = _mm256_permute4x64_epi64(_mm256_and_si256(high, inside), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + i), _mm256_unpacklo_epi8(unit_low, unit_high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + i + 16),
                        _mm256_unpackhi_epi8(unit_low, unit_high));
  }
  if constexpr (kCheck) *bad = *bad || !_mm256_testz_si256(met, met);
  return i;
}
#endif

class SingleByteCodePage final : public CodePage {
 public:
  SingleByteCodePage(std::string charset, const std::array<char16_t, 256>& table,
                     [[maybe_unused]] bool run_time_steps)
      : CodePage(Kind::kSingleByte, std::move(charset)), table_(table) {
    for (int value = 0; value < 256; ++value) {
      if (table_[value] == kReplacement) undefined_[value] = any_undefined_ = true;
      if (table_[value] != value) {
        if (value < 0x80) ascii_ = false;
        if (value >= 0x80 && looked_up_first_ == 0) looked_up_first_ = value;
        if (value >= 0x80) looked_up_last_ = value;
      }
    }
#if WEXLOR_SINGLE_BYTE_AVX2
    // 1252 and its kind: ASCII, and a range of at most 32 bytes that differs.
    near_range_ = ascii_ && looked_up_first_ != 0 && looked_up_last_ - looked_up_first_ < 32 &&
                  run_time_steps && HasAvx2();
    for (int j = 0; j < 32 && looked_up_first_ + j < 256; ++j) {
      const char16_t unit = table_[looked_up_first_ + j];
      tables_.low[j / 16][j % 16] = static_cast<std::uint8_t>(unit & 0xFF);
      tables_.high[j / 16][j % 16] = static_cast<std::uint8_t>(unit >> 8);
      tables_.undefined[j / 16][j % 16] = undefined_[looked_up_first_ + j] ? 0xFF : 0;
    }
#endif
  }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    // Whether a byte was one the code page lacks is asked of a conversion
    // that MB_ERR_INVALID_CHARS makes: gathered as the bytes are widened,
    // and not at all where the table lacks none.
    if (replaced != nullptr) *replaced = false;
    if (replaced != nullptr && any_undefined_) {
      if (wide == nullptr || room < length) {
        *replaced = std::any_of(text, text + length, [&](unsigned char b) { return undefined_[b]; });
      } else {
        return Widen<true>(text, length, wide, replaced);
      }
    }
    if (wide == nullptr) return length;
    if (room < length) return kNoRoom;
    return Widen<false>(text, length, wide, nullptr);
  }

  std::size_t IncompleteTailLength(const unsigned char*, std::size_t) const override { return 0; }

 private:
  // All of `text` into `wide`, which has room for it; kCheck: whether a
  // byte the code page lacks was met goes into `bad`.
  template <bool kCheck>
  std::size_t Widen(const unsigned char* text, std::size_t length, char16_t* wide,
                    bool* bad) const {
    std::size_t i = 0;
#if WEXLOR_SINGLE_BYTE_AVX2
    if (near_range_) {
      i = WidenWithRangeAvx2<kCheck>(text, length, wide, tables_, looked_up_first_,
                                     looked_up_last_ - looked_up_first_, bad);
    }
#endif
#if defined(__SSE2__)
    // Most bytes of most single-byte code pages stand for the character of
    // the same number (ASCII, and in 1252 everything from A0 on): 16 bytes
    // are widened at once, and only the bytes of the range that differs are
    // looked up afterwards. The bytes a code page lacks lie in that range.
    if (ascii_) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i first = _mm_set1_epi8(static_cast<char>(looked_up_first_));
      const __m128i span = _mm_set1_epi8(static_cast<char>(looked_up_last_ - looked_up_first_));
      const bool none = looked_up_first_ == 0;
      for (; length - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i + 8), _mm_unpackhi_epi8(bytes, zero));
        if (none) continue;
        // Unsigned byte - first <= span: the byte lies in the range.
        const __m128i offset = _mm_sub_epi8(bytes, first);
        unsigned inside = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(offset, span), span)));
        while (inside != 0) {
          const unsigned at = static_cast<unsigned>(__builtin_ctz(inside));
          wide[i + at] = table_[text[i + at]];
          if constexpr (kCheck) *bad = *bad || undefined_[text[i + at]];
          inside &= inside - 1;
        }
      }
    }
#endif
    for (; i < length; ++i) {
      wide[i] = table_[text[i]];
      if constexpr (kCheck) *bad = *bad || undefined_[text[i]];
    }
    return length;
  }

 public:

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    if (character > 0xFFFF) return 0;
    // ASCII is its own byte: names and switches are written back without
    // the table of the way back, which is made on first need.
    if (ascii_ && character < 0x80) {
      out[0] = static_cast<char>(character);
      return 1;
    }
    std::call_once(back_made_, [this] {
      for (int value = 0; value < 256; ++value) {
        if (!undefined_[value]) back_.emplace_back(table_[value], static_cast<unsigned char>(value));
      }
      // Where two bytes mean the same character, the lower one is written.
      std::stable_sort(back_.begin(), back_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    });
    const char16_t unit = static_cast<char16_t>(character);
    auto found = std::lower_bound(back_.begin(), back_.end(), unit,
                                  [](const auto& entry, char16_t u) { return entry.first < u; });
    if (found == back_.end() || found->first != unit) return 0;
    out[0] = static_cast<char>(found->second);
    return 1;
  }

 private:
  std::array<char16_t, 256> table_;
  std::array<bool, 256> undefined_{};
  bool any_undefined_ = false;
  bool ascii_ = true;  // bytes 00 to 7F are ASCII
  // The bytes from 80 up whose character has another number lie in this
  // range; 0 and 0 when there are none.
  int looked_up_first_ = 0;
  int looked_up_last_ = 0;
#if WEXLOR_SINGLE_BYTE_AVX2
  bool near_range_ = false;
  NearRange tables_{};
#endif
  // (character, byte), sorted by character, for the way back.
  mutable std::once_flag back_made_;
  mutable std::vector<std::pair<char16_t, unsigned char>> back_;
};

}  // namespace

std::unique_ptr<CodePage> MakeSingleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& table,
                                                 bool run_time_steps) {
  return std::make_unique<SingleByteCodePage>(std::move(charset), table, run_time_steps);
}

}  // namespace posix

// Single-byte code pages: every byte is one character, looked up in a table
// that iconv filled once when the code page was opened. Bytes that are their
// own character go 16 at a time (vector_sse2_avx2.h), and with AVX2 a range
// of up to 32 that differs goes 32 at a time through byte shuffles.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/vector_kernels.h"

namespace encoding {

namespace {

class SingleByteCodePage final : public CodePage {
 public:
  SingleByteCodePage(std::string charset, const std::array<char16_t, 256>& table, Way way)
      : CodePage(std::move(charset)), table_(table), way_(way) {
    for (int value = 0; value < 256; ++value) {
      if (table_[value] == kReplacement) undefined_[value] = any_undefined_ = true;
      if (table_[value] != value) {
        if (value < 0x80) ascii_ = false;
        if (value >= 0x80 && looked_up_first_ == 0) looked_up_first_ = value;
        if (value >= 0x80) looked_up_last_ = value;
      }
    }
#if WEXLOR_X86_KERNELS
    // 1252 and its kind: ASCII, and a range of at most 32 bytes that differs.
    near_range_ = ascii_ && looked_up_first_ != 0 && looked_up_last_ - looked_up_first_ < 32 &&
                  (way == Way::kAvx2 || way == Way::kAvx512);
    for (int j = 0; j < 32 && looked_up_first_ + j < 256; ++j) {
      const char16_t unit = table_[looked_up_first_ + j];
      tables_.low[j / 16][j % 16] = static_cast<std::uint8_t>(unit & 0xFF);
      tables_.high[j / 16][j % 16] = static_cast<std::uint8_t>(unit >> 8);
    }
#endif
  }

  Traits traits() const override { return {1, false}; }
  std::string_view converted_by() const override { return "single-byte table"; }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    if (replaced != nullptr) *replaced = false;
    if (wide == nullptr || room < length) {
      if (replaced != nullptr && any_undefined_) {
        *replaced =
            std::any_of(text, text + length, [&](unsigned char b) { return undefined_[b]; });
      }
      return wide == nullptr ? length : kNoRoom;
    }
    // Only a byte the code page lacks becomes U+FFFD: met as the units are
    // written.
    bool bad = false;
    std::size_t i = 0;
#if WEXLOR_X86_KERNELS
    if (near_range_) {
      i = avx2::WidenWithRange(text, length, wide, tables_, looked_up_first_,
                               looked_up_last_ - looked_up_first_, &bad);
    }
#endif
    if (ascii_ && way_ != Way::kByteWise) {
      i += NativeKernels::WidenNearAscii(text + i, length - i, wide + i, table_.data(),
                                         looked_up_first_, looked_up_last_ - looked_up_first_,
                                         &bad);
    }
    for (; i < length; ++i) {
      wide[i] = table_[text[i]];
      bad |= wide[i] == kReplacement;
    }
    if (replaced != nullptr) *replaced = any_undefined_ && bad;
    return length;
  }

  std::size_t InvalidBytes(const unsigned char*, std::size_t, const char16_t* units,
                           std::size_t count) const override {
    const std::size_t others = way_ == Way::kByteWise
                                   ? BaselineKernels::Utf8Bytes(units, count, true)
                                   : NativeKernels::Utf8Bytes(units, count, true);
    return count - others;
  }

  std::size_t IncompleteTailLength(const unsigned char*, std::size_t) const override { return 0; }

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
  Way way_;
#if WEXLOR_X86_KERNELS
  bool near_range_ = false;
  avx2::NearRange tables_{};
#endif
  // (character, byte), sorted by character, for the way back.
  mutable std::once_flag back_made_;
  mutable std::vector<std::pair<char16_t, unsigned char>> back_;
};

}  // namespace

std::unique_ptr<CodePage> MakeSingleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& table,
                                                 Way way) {
  return std::make_unique<SingleByteCodePage>(std::move(charset), table, way);
}

}  // namespace encoding

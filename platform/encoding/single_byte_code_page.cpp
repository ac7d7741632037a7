// Single-byte code pages: every byte is one character, looked up in a table
// that iconv filled once when the code page was opened (or that was made
// when the program was built). Every way but the byte-wise one goes through
// the table step of its instruction set (vector_table_step.h), which takes
// any table; the plain loop converts what a step leaves at the end.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/vector_kernels.h"
#include "platform/encoding/vector_table_step.h"

namespace encoding {

namespace {

class SingleByteCodePage final : public CodePage {
 public:
  SingleByteCodePage(std::string charset, const std::array<char16_t, 256>& table, Way way)
      : CodePage(std::move(charset)), table_(table), way_(way) {
    for (int value = 0; value < 256; ++value) {
      if (table_[value] == kReplacement) undefined_[value] = any_undefined_ = true;
      if (value < 0x80 && table_[value] != value) ascii_ = false;
    }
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
    switch (way_) {
#if WEXLOR_X86_KERNELS
      case Way::kAvx512:
        i = table_step::WidenAvx512(text, length, wide, permutation_, any_undefined_, &bad);
        [[fallthrough]];
      case Way::kAvx2:
        i += table_step::WidenAvx2(text + i, length - i, wide + i, pieces_, &bad);
        break;
#else
      case Way::kAvx512:
      case Way::kAvx2:
#endif
      case Way::kBaseline:
#if WEXLOR_SSE2
        i = table_step::WidenSse2(text, length, wide, pieces_, &bad);
#elif WEXLOR_NEON
        i = table_step::WidenNeon(text, length, wide, neon_, pieces_, &bad);
#endif
        break;
      // No vector instructions: the table, a byte at a time.
      case Way::kPortable:
      case Way::kByteWise:
      case Way::kIconv:
        break;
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
  Way way_;
  table_step::Pieces pieces_ = table_step::MakePieces(table_);
#if WEXLOR_X86_KERNELS
  table_step::Permutation512 permutation_ = table_step::MakePermutation512(table_);
#endif
#if WEXLOR_NEON
  table_step::Neon neon_ = table_step::MakeNeon(table_);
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

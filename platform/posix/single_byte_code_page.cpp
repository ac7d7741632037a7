// Single-byte code pages: every byte is one character, looked up in a table
// that iconv filled once when the code page was opened.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/posix/code_page_kinds.h"

namespace posix {

namespace {

class SingleByteCodePage final : public CodePage {
 public:
  SingleByteCodePage(std::string charset, const std::array<char16_t, 256>& table)
      : CodePage(Kind::kSingleByte, std::move(charset)), table_(table) {
    for (int value = 0; value < 256; ++value) {
      if (table_[value] == kReplacement) {
        undefined_[value] = true;
      } else {
        back_.emplace_back(table_[value], static_cast<unsigned char>(value));
      }
    }
    // Where two bytes mean the same character, the lower one is written.
    std::stable_sort(back_.begin(), back_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    if (replaced != nullptr) {
      *replaced = std::any_of(text, text + length, [&](unsigned char b) { return undefined_[b]; });
    }
    if (wide == nullptr) return length;
    if (room < length) return kNoRoom;
    for (std::size_t i = 0; i < length; ++i) wide[i] = table_[text[i]];
    return length;
  }

  std::size_t IncompleteTailLength(const unsigned char*, std::size_t) const override { return 0; }

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    if (character > 0xFFFF) return 0;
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
  // (character, byte), sorted by character, for the way back.
  std::vector<std::pair<char16_t, unsigned char>> back_;
};

}  // namespace

std::unique_ptr<CodePage> MakeSingleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& table) {
  return std::make_unique<SingleByteCodePage>(std::move(charset), table);
}

}  // namespace posix

#include "converter/number_text.h"

#include <string>

namespace {

constexpr int kSignificantDigits = 15;

}  // namespace

NarrowText NumberText(std::int64_t value) {
  NarrowText text = value < 0 ? "-" : " ";
  // The magnitude in unsigned arithmetic, so that the most negative value
  // has one too.
  const std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (digits.size() <= static_cast<std::size_t>(kSignificantDigits)) return text + digits;

  // Fifteen significant digits. The sixteenth alone decides the rounding:
  // above 5 up, below 5 down, exactly 5 to an even fifteenth digit, whatever
  // digits follow it.
  int exponent = static_cast<int>(digits.size()) - 1;
  const char decider = digits[kSignificantDigits];
  std::string kept = digits.substr(0, kSignificantDigits);
  const bool odd = (kept.back() - '0') % 2 == 1;
  if (decider > '5' || (decider == '5' && odd)) {
    int i = kSignificantDigits - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++kept[static_cast<std::size_t>(i)];
    } else {
      kept.insert(kept.begin(), '1');  // 999...9 rounded up to a power of ten
      kept.pop_back();
      ++exponent;
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  text += kept[0];
  if (kept.size() > 1) text += "." + kept.substr(1);
  return text + "E+" + std::to_string(exponent);
}

// libFuzzer entry for NumberText: any 64-bit count against two formattings
// made another way, integer arithmetic for the rounding rule and the C
// library's exact long double formatting wherever the two rules agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/number_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::uint64_t Power(int exponent) {
  std::uint64_t value = 1;
  while (exponent-- > 0) value *= 10;
  return value;
}

int DigitCount(std::uint64_t value) {
  int count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

// The mantissa's digits without trailing zeros, "d" or "d.ddd", then E+.
std::string Scientific(std::uint64_t mantissa, int exponent) {
  std::string digits = std::to_string(mantissa);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text(1, digits[0]);
  if (digits.size() > 1) text += "." + digits.substr(1);
  return text + "E+" + std::to_string(exponent);
}

// Fifteen significant digits by division; the sixteenth alone decides,
// exactly 5 rounding to an even fifteenth.
std::string ByArithmetic(std::uint64_t magnitude) {
  if (magnitude < Power(15)) return std::to_string(magnitude);
  const int digits = DigitCount(magnitude);
  const std::uint64_t unit = Power(digits - 15);
  std::uint64_t mantissa = magnitude / unit;
  const std::uint64_t sixteenth = magnitude % unit / (unit / 10);
  if (sixteenth > 5 || (sixteenth == 5 && mantissa % 2 == 1)) ++mantissa;
  int exponent = digits - 1;
  if (mantissa == Power(15)) {
    mantissa /= 10;
    ++exponent;
  }
  return Scientific(mantissa, exponent);
}

// printf rounds the exact value to nearest; that is the rule above unless
// the sixteenth digit is 5.
std::string ByPrintf(std::uint64_t magnitude) {
  char text[64];
  if (magnitude < Power(15)) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(magnitude));
    return text;
  }
  std::snprintf(text, sizeof text, "%.14Le", static_cast<long double>(magnitude));
  const char* e = std::strchr(text, 'e');
  std::string mantissa(text, static_cast<std::size_t>(e - text));
  mantissa.erase(1, 1);  // the point
  return Scientific(std::stoull(mantissa), std::atoi(e + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
  const auto value = static_cast<std::int64_t>(bits);
  const std::uint64_t magnitude = value < 0 ? 0 - bits : bits;
  const std::string text = NumberText(value);
  const std::string sign = value < 0 ? "-" : " ";
  Check(text == sign + ByArithmetic(magnitude));
  if (DigitCount(magnitude) <= 15 ||
      magnitude % Power(DigitCount(magnitude) - 15) / Power(DigitCount(magnitude) - 16) != 5) {
    Check(text == sign + ByPrintf(magnitude));
  }
  return 0;
}

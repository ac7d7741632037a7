#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "converter/number_text.h"

namespace {

struct Case {
  std::int64_t value;
  const char* text;
};

TEST(NumberText, FormatsWithASignColumnAndFifteenSignificantDigits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      // The documented examples.
      {0, " 0"},
      {2, " 2"},
      {2470, " 2470"},
      {-1, "-1"},
      {1000000000000000, " 1E+15"},
      {1234567890123456, " 1.23456789012346E+15"},
      // Below 10^15 every digit is shown.
      {999999999999999, " 999999999999999"},
      {-999999999999999, "-999999999999999"},
      {4294967296, " 4294967296"},
      // The sixteenth digit decides; exactly 5 goes to an even fifteenth.
      {1000000000000005, " 1E+15"},
      {1000000000000015, " 1.00000000000002E+15"},
      {1000000000000025, " 1.00000000000002E+15"},
      {1000000000000014, " 1.00000000000001E+15"},
      {1000000000000016, " 1.00000000000002E+15"},
      {1000000000000004, " 1E+15"},
      {1000000000000006, " 1.00000000000001E+15"},
      // Whatever follows a 5 in the sixteenth place does not count.
      {10000000000000051, " 1E+16"},
      {10000000000000151, " 1.00000000000002E+16"},
      // A carry through every digit moves the exponent.
      {9999999999999995, " 1E+16"},
      {9999999999999994, " 9.99999999999999E+15"},
      {999999999999999600, " 1E+18"},
      {-1000000000000000, "-1E+15"},
      {1100000000000000, " 1.1E+15"},
      {kMax, " 9.22337203685478E+18"},
      {kMin, "-9.22337203685478E+18"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.text) << c.value;
  }
}

}  // namespace

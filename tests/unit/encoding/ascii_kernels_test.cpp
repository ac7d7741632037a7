// The ASCII runs of each instruction set this build has against the
// byte-at-a-time ones: where the run ends (the first byte from 80 up, at
// every place of a word or a vector and behind it), and the units written
// up to there. The word-at-a-time ones read their words in the processor's
// byte order, which differs between processors (the s390x build checks the
// other one).
#include <gtest/gtest.h>

#include <string>

#include "code_page_testing.h"
#include "platform/encoding/vector_kernels.h"

namespace {

template <typename Kernels>
void ExpectRunsAsByteByByte(const char* name) {
  for (std::size_t length = 0; length <= 40; ++length) {
    // Where the first byte beyond ASCII goes (none at `length`), and which.
    for (std::size_t end = 0; end <= length; ++end) {
      for (unsigned char stop : {0x80, 0xC3, 0xFF}) {
        std::basic_string<unsigned char> text;
        for (std::size_t k = 0; k < length; ++k) {
          text += static_cast<unsigned char>(k == end ? stop : 0x20 + (k * 7) % 0x5F);
        }
        if (end < length) text[length - 1] = 0xFE;  // more beyond ASCII behind the first
        std::u16string expected(length, u'\0');
        const std::size_t expected_run =
            encoding::BaselineKernels::WidenAscii(text.data(), length, expected.data());
        std::u16string wide(length, u'\0');
        const std::size_t run = Kernels::WidenAscii(text.data(), length, wide.data());
        ASSERT_EQ(run, expected_run) << name << " widens " << Hex(std::string(text.begin(), text.end()));
        EXPECT_EQ(Hex(wide.substr(0, run)), Hex(expected.substr(0, run))) << name;
        EXPECT_EQ(Kernels::CountAscii(text.data(), length), expected_run)
            << name << " counts " << Hex(std::string(text.begin(), text.end()));
      }
    }
  }
}

TEST(AsciiKernels, RunsEndWhereTheByteAtATimeOnesEnd) {
  ExpectRunsAsByteByByte<encoding::PortableKernels>("word at a time");
  ExpectRunsAsByteByByte<encoding::NativeKernels>("the build's own");
}

}  // namespace

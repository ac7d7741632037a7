// The kernels in NEON, which every arm64 processor has: the ASCII runs and
// the double-byte windows' byte ranges, 16 bytes a step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/encoding/vector_baseline.h"
#include "platform/encoding/vector_ways.h"

#if WEXLOR_NEON
#include <arm_neon.h>

namespace encoding {

struct NeonKernels : BaselineKernels {
  static std::size_t WidenAscii(const unsigned char* text, std::size_t length, char16_t* wide) {
    std::size_t done = 0;
    while (length - done >= 16) {
      const uint8x16_t bytes = vld1q_u8(text + done);
      // A block with a byte beyond ASCII is left to the loop below, which
      // finds where in it the run ends.
      if (vmaxvq_u8(bytes) >= 0x80) break;
      const uint16x8_t low = vmovl_u8(vget_low_u8(bytes));
      const uint16x8_t high = vmovl_high_u8(bytes);
      std::memcpy(wide + done, &low, sizeof low);
      std::memcpy(wide + done + 8, &high, sizeof high);
      done += 16;
    }
    return done + BaselineKernels::WidenAscii(text + done, length - done, wide + done);
  }

  static std::size_t CountAscii(const unsigned char* text, std::size_t length) {
    std::size_t done = 0;
    while (length - done >= 16 && vmaxvq_u8(vld1q_u8(text + done)) < 0x80) done += 16;
    return done + BaselineKernels::CountAscii(text + done, length - done);
  }

  static std::uint64_t BitsInRanges(const unsigned char* window, const ByteRanges& ranges,
                                    std::uint64_t* high) {
    const uint8x16_t first0 = vdupq_n_u8(ranges.first[0]);
    const uint8x16_t first1 = vdupq_n_u8(ranges.first[1]);
    const uint8x16_t span0 = vdupq_n_u8(ranges.span[0]);
    const uint8x16_t span1 = vdupq_n_u8(ranges.span[1]);
    // Lane k stands for bit k % 8 of its half's byte: 00000001 for lanes 0
    // and 8, 00000010 for 1 and 9, ... 10000000 for 7 and 15.
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t top = vdupq_n_u8(0x80);
    uint8x16_t inside[4];
    uint8x16_t above[4];
    for (int part = 0; part < 4; ++part) {
      const uint8x16_t bytes = vld1q_u8(window + 16 * part);
      inside[part] = vandq_u8(vorrq_u8(vcleq_u8(vsubq_u8(bytes, first0), span0),
                                       vcleq_u8(vsubq_u8(bytes, first1), span1)),
                              weights);
      above[part] = vandq_u8(vtstq_u8(bytes, top), weights);
    }
    // Pairwise sums of the weighted lanes: eight lanes become one byte.
    auto to_bits = [](const uint8x16_t* lanes) {
      uint8x16_t sum = vpaddq_u8(vpaddq_u8(lanes[0], lanes[1]), vpaddq_u8(lanes[2], lanes[3]));
      sum = vpaddq_u8(sum, sum);
      return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
    };
    *high = to_bits(above);
    return to_bits(inside);
  }
};

}  // namespace encoding

#endif

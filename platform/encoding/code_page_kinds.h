// The ways a code page is converted, each in a file of its own, and the
// pieces they share.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/encoding/code_page.h"
#include "platform/encoding/iconv_converter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>

#include <cstring>
#endif

namespace encoding {

constexpr char16_t kReplacement = u'\uFFFD';

// Byte values a single-byte code page maps to U+FFFD are the ones it does
// not define. `run_time_steps`: the vector steps chosen for the processor
// when the program runs (AVX2) may be taken.
std::unique_ptr<CodePage> MakeSingleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& table,
                                                 bool run_time_steps = true);
// `vectors`: the text is checked and converted many bytes at a time where
// the processor allows it.
std::unique_ptr<CodePage> MakeUtf8CodePage(bool vectors = true);
// `from_wide` writes characters back in UTF-7.
std::unique_ptr<CodePage> MakeUtf7CodePage(std::unique_ptr<IconvConverter> from_wide);
// `lead` marks the bytes that begin a two-byte character; `single` holds
// what every other byte means on its own. `runs`: the text goes many bytes
// at a time (runs of ASCII, windows of 64 bytes); without it, byte by byte.
// `run_time_steps`: the windows may take AVX-512 where the processor has it.
std::unique_ptr<CodePage> MakeDoubleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& single,
                                                 const std::array<bool, 256>& lead,
                                                 std::unique_ptr<IconvConverter> to_wide,
                                                 std::unique_ptr<IconvConverter> from_wide,
                                                 bool runs = true, bool run_time_steps = true);
// Null when iconv gives no descriptor for a text in pieces.
std::unique_ptr<CodePage> MakeIconvCodePage(std::string charset,
                                            std::unique_ptr<IconvConverter> to_wide,
                                            std::unique_ptr<IconvConverter> from_wide);

// One character through iconv from UTF-32: the bytes written to `out`
// (CodePage::kMaxCharBytes of room), 0 when it has no representation.
std::size_t EncodeThroughIconv(IconvConverter& from_wide, char32_t character, char* out);

// How many of the first `length` bytes are ASCII; those are copied to `wide`
// as code units. `wide` has room for `length` units, which may all be
// written. Text is mostly ASCII, so this runs 16 bytes at a time where the
// processor allows (SSE2, or NEON on arm64).
inline std::size_t WidenAscii(const unsigned char* text, std::size_t length, char16_t* wide) {
  std::size_t done = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (length - done >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + done));
    // All 16 are widened even when the run ends inside them: the units
    // behind its end are overwritten by what follows.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + done), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + done + 8), _mm_unpackhi_epi8(bytes, zero));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mask != 0) return done + static_cast<std::size_t>(__builtin_ctz(mask));
    done += 16;
  }
#elif defined(__ARM_NEON) && defined(__aarch64__)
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
#endif
  while (done < length && text[done] < 0x80) {
    wide[done] = text[done];
    ++done;
  }
  return done;
}

// The same count without writing, for size queries.
inline std::size_t CountAscii(const unsigned char* text, std::size_t length) {
  std::size_t done = 0;
#if defined(__SSE2__)
  while (length - done >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + done));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mask != 0) return done + static_cast<std::size_t>(__builtin_ctz(mask));
    done += 16;
  }
#elif defined(__ARM_NEON) && defined(__aarch64__)
  while (length - done >= 16 && vmaxvq_u8(vld1q_u8(text + done)) < 0x80) done += 16;
#endif
  while (done < length && text[done] < 0x80) ++done;
  return done;
}

// The run of ASCII at the start of `text`: widened into `wide` from unit
// `done` on, as far as `room` allows, or only counted for a size query
// (`wide` null).
template <bool kWrite>
inline std::size_t AsciiRun(const unsigned char* text, std::size_t length, char16_t* wide,
                            std::size_t done, std::size_t room) {
  if constexpr (kWrite) {
    return WidenAscii(text, std::min(length, room - done), wide + done);
  } else {
    return CountAscii(text, length);
  }
}

}  // namespace encoding

// UTF-8 in 32-byte steps on processors with AVX2, or 64-byte steps with
// AVX-512: any bytes, well-formed
// or not, counted and converted with one U+FFFD per maximal subpart, the
// same as the byte-wise decoder gives, in one pass without a branch on what
// the bytes are.
#pragma once

#include <cstddef>

namespace encoding::utf8_vector {

inline constexpr std::size_t kNoRoom = static_cast<std::size_t>(-1);

// The instructions the steps are written in.
enum class Steps { kAvx2, kAvx512 };

// Whether this processor runs the steps of that kind.
bool Runs(Steps steps);
// Whether it runs any of them, and the widest that it runs.
bool Available();
Steps Widest();

// The number of UTF-16 code units of `text`; `replaced` (optional) is set
// when some of it was no well-formed UTF-8.
std::size_t Units(Steps steps, const unsigned char* text, std::size_t length, bool* replaced);

// Converts `text` into `wide` and returns the units written, or kNoRoom,
// with nothing written, when they do not fit into `room`. A text never
// gives more units than it has bytes: with less room than that, the units
// are counted first.
std::size_t Convert(Steps steps, const unsigned char* text, std::size_t length, char16_t* wide,
                    std::size_t room, bool* replaced);

}  // namespace encoding::utf8_vector

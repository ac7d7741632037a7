// UTF-8 in 32-byte steps, on processors with AVX2: a check that a text is
// well-formed that also counts its UTF-16 code units, and a conversion of
// a text already known to be well-formed. Ill-formed text is left to the
// byte-wise decoder, which replaces what it must.
#pragma once

#include <cstddef>

namespace posix::utf8_vector {

inline constexpr std::size_t kIllFormed = static_cast<std::size_t>(-1);

// Whether this processor runs the functions below.
bool Available();

// The number of UTF-16 code units of `text`, or kIllFormed when it is no
// well-formed UTF-8 from its first byte to its last.
std::size_t WellFormedUnits(const unsigned char* text, std::size_t length);

// The length of the longest well-formed stretch at the start of `text`
// that the steps of 32 bytes find, ending where a character begins (or at
// the end), with its UTF-16 code units in `units`. Where the text goes
// wrong it falls short by up to one step: what follows is for the
// byte-wise decoder.
std::size_t WellFormedPrefix(const unsigned char* text, std::size_t length, std::size_t* units);

// Converts a well-formed `text` whose conversion has `units` code units
// into `wide`, which has room for exactly that many.
void DecodeWellFormed(const unsigned char* text, std::size_t length, char16_t* wide,
                      std::size_t units);

}  // namespace posix::utf8_vector

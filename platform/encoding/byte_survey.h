// What every byte of a code page means on its own, asked of iconv: the
// table of a single-byte code page, the lead bytes of a double-byte one.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "platform/encoding/iconv_converter.h"

namespace encoding {

// The bytes that begin a shift or an escape in the encodings that have
// them (ISO-2022, UTF-7, HZ, the EBCDIC double-byte ones): such a byte waits
// for more on its own, yet a converter may give it back as a character when
// a blank follows it.
inline constexpr unsigned char kShiftBytes[] = {0x0E, 0x0F, 0x1B, '+', '~'};

// What every byte means on its own, asked of iconv once, in UCS-4: the
// code page's own module is the only one iconv loads for that. A character
// beyond the BMP would be two units of UTF-16, and a surrogate none: both
// are taken as UTF-16 would give them.
struct ByteSurvey {
  std::array<char16_t, 256> single{};
  std::array<bool, 256> lead{};
  bool single_byte = true;
};

// `to_wide` converts from the code page to UCS-4 (NativeUcs4Name). A byte
// that is no character on its own, or more than one, is U+FFFD in `single`.
ByteSurvey SurveyBytes(IconvConverter& to_wide);

// The survey of a single-byte code page made when the program was built, on
// the same system's iconv (tools/single_byte_tables.cpp), by the iconv
// name it was made for (any case); null for every other name. Opening such
// a code page then loads no iconv module.
const std::array<char16_t, 256>* BuiltInSingleByteTable(std::string_view charset);
// The names of all of them.
std::vector<std::string_view> BuiltInSingleByteCharsets();

}  // namespace encoding

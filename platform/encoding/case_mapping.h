// Upper-casing of UTF-16 text, one code unit for one, by the simple Unicode
// mapping. It does not depend on the user's locale.
#pragma once

#include <cstddef>

namespace encoding {

void UpperCaseUnits(char16_t* text, std::size_t length);

}  // namespace encoding

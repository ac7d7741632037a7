#pragma once

#include <cstdint>

#include "support/text_types.h"

// A sign column ("-" or a blank), then the digits; from 10^15 on, 15
// significant digits and an E+ exponent.
NarrowText NumberText(std::int64_t value);

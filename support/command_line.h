// The program's own command-line splitting: only the blank separates, a
// quote opens a quoted argument, nothing is escaped or expanded.
#pragma once

#include <string_view>

#include "support/system.h"
#include "support/text_types.h"

// Where the text behind the program name begins. `line` is the whole
// process command line; the result is a view into it.
std::u16string_view FindCommandTail(std::u16string_view line);
// n = 0: the whole tail; n >= 1: the n-th argument, or empty text.
WideText CommandArg(const System& system, int n);

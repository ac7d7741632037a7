// The two kinds of text the program handles. Both are counted strings:
// they may hold zero bytes or zero code units and carry no terminator.
#pragma once

#include <string>
#include <string_view>

// Bytes in the system's ANSI code page.
using NarrowText = std::string;
// UTF-16 code units.
using WideText = std::u16string;

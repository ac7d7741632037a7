// Conversions between narrow text (the ANSI code page) and wide text, and
// upper-casing. None of them fails towards the caller: a conversion that
// cannot be made gives empty text.
#pragma once

#include <optional>

#include "platform/platform.h"
#include "support/text_types.h"

WideText AnsiToWide(win::Platform& api, std::string_view text);
NarrowText WideToAnsi(win::Platform& api, std::u16string_view text);

// Characters the code page lacks become its default character, never a
// related one (a best fit could turn a name into another, or a full-width
// solidus into a switch); `used_default` (optional) tells whether one did.
NarrowText WideToAnsiExactly(win::Platform& api, std::u16string_view text,
                             bool* used_default = nullptr);
// A file name as narrow text, only when that text comes back from
// AnsiToWide as the very name it was made from: a name that cannot be held
// in the code page names no file, rather than another.
std::optional<NarrowText> NameToAnsi(win::Platform& api, std::u16string_view name);

// The system's case mapping, one code unit for one.
WideText UpperCase(win::Platform& api, std::u16string_view text);
// The program's fixed byte table in a single-byte code page: a-z and seven
// positions of code page 437. In a code page of several bytes per character
// only a-z that are characters of their own.
NarrowText UpperCase(win::Platform& api, std::string_view text);

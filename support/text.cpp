#include "support/text.h"

WideText AnsiToWide(win::Platform&, std::string_view) { return {}; }
NarrowText WideToAnsi(win::Platform&, std::u16string_view) { return {}; }
WideText UpperCase(win::Platform&, std::u16string_view text) { return WideText(text); }
NarrowText UpperCase(std::string_view text) { return NarrowText(text); }

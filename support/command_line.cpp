#include "support/command_line.h"

std::u16string_view FindCommandTail(std::u16string_view) { return {}; }
WideText CommandTail(const System&) { return {}; }
WideText CommandArg(const System&, int) { return {}; }

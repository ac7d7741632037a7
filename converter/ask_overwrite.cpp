#include "converter/ask_overwrite.h"

std::int32_t AskOverwrite(System&) { return 0; }

#include "converter/number_text.h"

NarrowText NumberText(std::int64_t) { return {}; }

#pragma once

#include <cstdint>

#include "support/system.h"

// Waits for Y or N in either case; every other key is ignored silently.
// 1 for Y, 0 for N.
std::int32_t AskOverwrite(System& system);

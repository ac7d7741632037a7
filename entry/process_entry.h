#pragma once

#include "platform/platform.h"

// The process from start-up to ExitProcess; never returns.
[[noreturn]] void ProcessEntry(win::Platform& api);

#pragma once

#include "platform/platform.h"
#include "support/system.h"

// The process from start-up to ExitProcess, for the program called
// `program`; never returns.
[[noreturn]] void ProcessEntry(win::Platform& api, ProgramName program);

#pragma once

#include "support/system.h"
#include "support/text_types.h"

// The next key press at the console: one code unit for a character key, or
// U+0000 followed by the scan code for a key without a character. Waits
// without limit; nothing is echoed. Empty text only when the console input
// can never be read (see ConsoleInputLost).
WideText WaitKey(System& system);

// True when a look at the console input fails in a way that no later look
// can mend: there is no console input, or its terminal has gone away.
bool ConsoleInputLost(System& system);

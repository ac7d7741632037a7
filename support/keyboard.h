#pragma once

#include "support/system.h"
#include "support/text_types.h"

// The next key press at the console: one code unit for a character key, or
// U+0000 followed by the scan code for a key without a character. Waits
// without limit; nothing is echoed. Empty text when the console input can
// never be read: there is none, or its terminal has gone away.
WideText WaitKey(System& system);

#pragma once

#include "support/system.h"
#include "support/text_types.h"

// The next key press at the console: one code unit for a character key, or
// U+0000 followed by the scan code for a key without a character. Waits
// without limit; nothing is echoed.
WideText WaitKey(System& system);

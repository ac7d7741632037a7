#include "support/keyboard.h"

WideText WaitKey(System&) { return {}; }

#pragma once

#include "support/system.h"

// 1: the banner and the help block; any other value: the banner alone.
void ShowBanner(System& system, int mode);

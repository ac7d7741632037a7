// What the processor offers beyond the base x86-64 set, for the code page
// paths that use vector instructions.
#pragma once

namespace posix {

// AVX2 and POPCNT, both usable here (the system saves the wide registers).
bool HasAvx2();

}  // namespace posix

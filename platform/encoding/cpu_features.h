// What the processor offers beyond the base x86-64 set, for the code page
// paths that use vector instructions.
#pragma once

namespace encoding {

// AVX2 and POPCNT, both usable here (the system saves the wide registers).
bool HasAvx2();
// AVX-512 with bytes and words (BW, VL) and their compression (VBMI2),
// POPCNT, BMI1 and BMI2.
bool HasAvx512Compress();

}  // namespace encoding

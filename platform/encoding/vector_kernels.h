// The kernels of the instruction set this build is compiled for, which
// every processor it runs on has (vector_ways.h): SSE2 on x86-64, NEON on
// arm64, a word at a time elsewhere. The wider sets, chosen when the
// program runs, are reached by name (avx2::, avx512::).
#pragma once

#include "platform/encoding/vector_avx512.h"
#include "platform/encoding/vector_baseline.h"
#include "platform/encoding/vector_neon.h"
#include "platform/encoding/vector_sse2_avx2.h"
#include "platform/encoding/vector_ways.h"

namespace encoding {

#if WEXLOR_SSE2
using NativeKernels = Sse2Kernels;
#elif WEXLOR_NEON
using NativeKernels = NeonKernels;
#else
using NativeKernels = PortableKernels;
#endif

}  // namespace encoding

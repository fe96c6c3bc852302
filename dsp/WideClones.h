#pragma once
// Marks a hot per-block kernel to be compiled twice: once for the baseline (SSE2) and once for
// processors with AVX2 (x86-64-v3), picked once at load time. The wider form only changes the
// instruction encoding (three-operand forms, more registers); floating-point contraction stays
// off, so no multiply and add is fused and both forms give the same numbers bit for bit.
// Reference tests: VoiceReference.PairedTicksAndRunsEqualSingleTicks (the voice's wide stretch
// against its baseline single tick, bit for bit) and GoldenRender.* (every program through the
// whole chain, bit for bit against tables made with the baseline form).

// Sanitized builds keep the baseline form only: the load-time picker runs before a sanitizer's
// runtime is ready, and the instrumented picker crashes the program as it loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__) &&                 \
    !defined(SORKEL_SANITIZED)
#define SORKEL_WIDE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define SORKEL_WIDE_CLONES
#endif

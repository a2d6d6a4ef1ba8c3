// Run-time choice of vector width for the hottest loops of the reduction.
//
// The program is built for any x86-64 processor. A function marked VEK_VECTOR_CLONES is compiled
// twice, for that baseline and for processors with AVX2, and the loader picks the clone for the
// processor it runs on. Both clones compute the same values bit for bit: the loops are
// vectorised across channels, never by reordering a sum, and -ffp-contract=off holds for the
// clones too (the AVX2 clone is not even allowed fused multiply-add instructions).
#ifndef VEK_SIMD_H
#define VEK_SIMD_H

// Builds with a sanitizer go without clones: the loader runs the clone resolvers before the
// sanitizer's run-time is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VEK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VEK_VECTOR_CLONES
#endif

#endif  // VEK_SIMD_H

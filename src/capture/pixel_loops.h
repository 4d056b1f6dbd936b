#pragma once
// The loops that touch every pixel of a frame are compiled twice, for AVX2 and for the x86-64
// baseline, and the loader picks the one the processor can run (GNU indirect functions; other
// systems build the baseline only). Every one of them treats its values one by one, so both
// give the same bits. ThreadSanitizer builds take the baseline: the loader runs the picking
// function before that sanitizer's run-time is set up, and the program crashes at start.

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define VANTORE_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define VANTORE_PIXEL_LOOP
#endif

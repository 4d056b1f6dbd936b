#pragma once
// What the filters' loops share: eight float lanes, which the compiler turns into one AVX
// instruction or two SSE ones, each lane computing exactly what the scalar code does for its
// value; and the rounding of a filtered value to an 8-bit sample, one by one or eight at once.

#include <algorithm>
#include <cstdint>

namespace vantore {

using Floats8 [[gnu::vector_size(32)]] = float;
using Ints8 [[gnu::vector_size(32)]] = std::int32_t;

// Eight samples of a row as floats. Written as a vector of the eight bytes, this becomes one
// zero-extending load and one conversion; the compiler's own code for a loop over the bytes
// widens them through 16 bits with extracts, about twice the instructions.
[[gnu::always_inline]] inline void load_samples(const std::uint8_t* s, Floats8& values) {
  const Ints8 samples = {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]};
  values = __builtin_convertvector(samples, Floats8);
}

// Nearest integer with halves away from zero, clamped to the 8-bit range. Done on the
// integer and fractional parts so that no addition can round a value just below a half up.
inline std::uint8_t to_sample(float value) {
  const float clamped = std::clamp(value, 0.0f, 255.0f);
  const int whole = static_cast<int>(clamped);
  const float fraction = clamped - static_cast<float>(whole);
  return static_cast<std::uint8_t>(whole + (fraction >= 0.5f ? 1 : 0));
}

// to_sample of eight values in [0, 255.5), where the clamp changes nothing, in two instructions:
// truncating v + h, with h the largest float below ½, gives the same whole number for every
// float of that range (a test tries each one from ¼ up; below ¼ the sum stays under ¾). Adding
// ½ itself would not: 0.49999997 + ½ rounds to 1.
[[gnu::always_inline]] inline void round_to_samples(const Floats8& values, Ints8& rounded) {
  constexpr float kJustBelowHalf = 0x1.fffffep-2f;
  rounded = __builtin_convertvector(values + kJustBelowHalf, Ints8);
}

}  // namespace vantore

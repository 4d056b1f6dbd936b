#include "capture/resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <limits>
#include <type_traits>

#include "capture/pixel_loops.h"
#include "capture/sample_lanes.h"

namespace vantore {

namespace {

// For every target sample along one axis: which source samples it reads and with what
// normalised weights. Computed once per axis, then used for every row or column.
struct AxisTaps {
  std::vector<std::uint32_t> first;  // first source index, per target sample
  std::vector<std::uint32_t> begin;  // offset of its weights; target i uses [begin[i], begin[i+1])
  std::vector<float> weights;

  std::uint32_t size() const { return static_cast<std::uint32_t>(first.size()); }
  std::uint32_t count(std::uint32_t i) const { return begin[i + 1] - begin[i]; }
};

// Appends the taps of one target sample centred at `centre` (in source coordinates) with a
// window of `support` either side, weighted by `kernel` of the signed distance.
template <class Kernel>
void add_taps(AxisTaps& taps, std::uint32_t source_length, float centre, float support, Kernel kernel) {
  const auto n = static_cast<std::int64_t>(source_length);
  std::int64_t lo = std::clamp(static_cast<std::int64_t>(std::floor(centre - support)), std::int64_t{0}, n - 1);
  const std::int64_t hi = std::clamp(static_cast<std::int64_t>(std::ceil(centre + support)), lo + 1, n);

  const std::size_t start = taps.weights.size();
  float sum = 0.0f;
  for (std::int64_t j = lo; j < hi; ++j) {
    const float weight = kernel(static_cast<float>(j) - centre + 0.5f);
    taps.weights.push_back(weight);
    sum += weight;
  }
  // A window always covers the sample nearest to the centre, so the sum is positive; the
  // guard only keeps a degenerate case from dividing by zero.
  if (sum > 0.0f) {
    for (std::size_t k = start; k < taps.weights.size(); ++k) taps.weights[k] /= sum;
  }
  // Taps of weight 0 at either end of the window (the triangle's feet) are left out: every
  // sample and every partial sum is finite and not negative, so adding 0 × sample changes no
  // bit, and the filters do less work (an 8× enlargement reads 2 samples instead of 3).
  while (taps.weights.size() > start + 1 && taps.weights.back() == 0.0f) taps.weights.pop_back();
  std::size_t leading = 0;
  while (start + leading + 1 < taps.weights.size() && taps.weights[start + leading] == 0.0f) ++leading;
  taps.weights.erase(taps.weights.begin() + static_cast<std::ptrdiff_t>(start),
                     taps.weights.begin() + static_cast<std::ptrdiff_t>(start + leading));
  lo += static_cast<std::int64_t>(leading);

  taps.first.push_back(static_cast<std::uint32_t>(lo));
  taps.begin.push_back(static_cast<std::uint32_t>(taps.weights.size()));
}

AxisTaps triangle_taps(std::uint32_t source_length, std::uint32_t target_length) {
  AxisTaps taps;
  taps.first.reserve(target_length);
  taps.begin.reserve(target_length + 1);
  taps.begin.push_back(0);
  const float ratio = static_cast<float>(source_length) / static_cast<float>(target_length);
  // Shrinking widens the window so that every source sample contributes.
  const float spread = std::max(1.0f, ratio);
  for (std::uint32_t i = 0; i < target_length; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    add_taps(taps, source_length, centre, spread,
             [spread](float distance) { return std::max(0.0f, 1.0f - std::fabs(distance / spread)); });
  }
  return taps;
}

AxisTaps gaussian_taps(std::uint32_t length) {
  AxisTaps taps;
  taps.first.reserve(length);
  taps.begin.reserve(length + 1);
  taps.begin.push_back(0);
  const float two_sigma_squared = 2.0f * kBlurSigma * kBlurSigma;
  for (std::uint32_t i = 0; i < length; ++i) {
    const float centre = static_cast<float>(i) + 0.5f;
    add_taps(taps, length, centre, kBlurReach,
             [two_sigma_squared](float distance) { return std::exp(-(distance * distance) / two_sigma_squared); });
  }
  return taps;
}

// Eight lanes of one operation (sample_lanes.h), in the shapes the passes need.
using Floats4 [[gnu::vector_size(16)]] = float;
using Ints2 [[gnu::vector_size(8)]] = std::int32_t;
using Words8 [[gnu::vector_size(32)]] = std::uint32_t;
using Bytes32 [[gnu::vector_size(32)]] = std::uint8_t;
constexpr std::uint32_t kLanes = 8;
// Samples of a row whose vertical sums are built together, in registers.
constexpr std::size_t kRowBlock = 32;

// to_sample of eight values of the horizontal pass, lane by lane, stored as `Count` samples (8,
// or 4 for an odd last pixel). The count is a constant so that the store is one instruction: a
// store of variable length goes through the stack, and reading it back there stalls the loop.
// No clamp: every weight is positive and a sample's weights sum to 1 within a few units of
// rounding, so every value lies in [0, 255.5), where clamping changes no result.
template <std::size_t Count>
[[gnu::always_inline]] inline void store_samples(const Floats8& values, std::uint8_t* samples) {
  Ints8 rounded;
  round_to_samples(values, rounded);
  // Every value is within 0 … 255 now: its lowest byte is the sample. The bytes are gathered
  // within each half of the vector first and then the two halves' words together (one byte
  // shuffle and one word permutation in AVX2; one shuffle across the halves is four).
  Bytes32 bytes;
  std::memcpy(&bytes, &rounded, sizeof bytes);
  const Bytes32 halves = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 20,
                                                 24, 28, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
  Ints8 words;
  std::memcpy(&words, &halves, sizeof words);
  const Ints2 low = __builtin_shufflevector(words, words, 0, 4);
  std::memcpy(samples, &low, Count);
}

// The vertical pass over one row: out[x] is the sum over the taps k, in their order, of
// weights[k] × the sample x of row k (rows `stride` apart from `first_row`). The row is done
// in blocks whose sums stay in registers across all taps.
VANTORE_PIXEL_LOOP void weighted_rows(const std::uint8_t* first_row, std::size_t stride, const float* weights,
                                      std::size_t taps, std::size_t length, float* out) {
  constexpr std::size_t kVectors = kRowBlock / kLanes;
  std::size_t x = 0;
  for (; x + kRowBlock <= length; x += kRowBlock) {
    const std::uint8_t* row = first_row + x;
    Floats8 sums[kVectors], samples;
    // 0 + w × v is w × v: the first tap starts the sums.
    for (std::size_t v = 0; v < kVectors; ++v) {
      load_samples(row + v * kLanes, samples);
      sums[v] = weights[0] * samples;
    }
    // Unrolled, the loop's own steps are fewer beside the taps' arithmetic.
#pragma GCC unroll 4
    for (std::size_t k = 1; k < taps; ++k) {
      row += stride;
      const float weight = weights[k];
      for (std::size_t v = 0; v < kVectors; ++v) {
        load_samples(row + v * kLanes, samples);
        sums[v] += weight * samples;
      }
    }
    // Unrolled, the sums are stored from their registers; as a loop, the compiler put them on
    // the stack and copied them from there, which stalled every block.
#pragma GCC unroll 8
    for (std::size_t v = 0; v < kVectors; ++v) std::memcpy(out + x + v * kLanes, &sums[v], sizeof sums[v]);
  }
  for (; x < length; ++x) {
    const std::uint8_t* row = first_row + x;
    float sum = weights[0] * static_cast<float>(*row);
    for (std::size_t k = 1; k < taps; ++k) sum += weights[k] * static_cast<float>(row[k * stride]);
    out[x] = sum;
  }
}

// One tap of the vertical pass: `weight` times a source row, added to the row's sums.
VANTORE_PIXEL_LOOP void add_weighted_row(float* sums, const std::uint8_t* row, std::size_t length, float weight) {
  std::size_t x = 0;
  for (; x + kLanes <= length; x += kLanes) {
    Floats8 values, sum;
    load_samples(row + x, values);
    std::memcpy(&sum, sums + x, sizeof sum);
    sum += weight * values;
    std::memcpy(sums + x, &sum, sizeof sum);
  }
  for (; x < length; ++x) sums[x] += weight * static_cast<float>(row[x]);
}

// Vertical pass for target row `i`: the weighted sum of whole source rows, kept in float.
// `rows.window(y)` is source row y, the rows after it following `rows.stride` bytes apart. Each
// value adds the taps in order, so the result does not depend on where the rows are kept.
template <class Rows>
void vertical_row(const Rows& source, const AxisTaps& rows, std::uint32_t i, std::size_t length, float* target) {
  weighted_rows(source.window(rows.first[i]), source.stride(), rows.weights.data() + rows.begin[i], rows.count(i),
                length, target);
}

// The most taps any target sample of the axis reads.
std::uint32_t widest_window(const AxisTaps& taps) {
  std::uint32_t widest = 1;
  for (std::uint32_t i = 0; i < taps.size(); ++i) widest = std::max(widest, taps.count(i));
  return widest;
}

// The column taps laid out for the horizontal pass over RGBA rows, two target pixels to one
// eight-lane vector. Every target pixel reads the same number of source pixels (`span`, its
// window moved left where it would pass the row's end), with weight 0 where the window holds
// more than its own taps: adding 0 × sample changes no bit (see add_taps). An odd last pixel is
// paired with itself.
struct PairedTaps {
  std::uint32_t targets = 0;
  std::uint32_t span = 0;
  std::vector<std::uint32_t> start;  // first source pixel of each target pixel's window (even count)
  std::vector<float> lanes;          // per pair, per tap: the first pixel's weight 4 times, the second's 4 times
  bool shared_starts = true;         // whether both pixels of every pair have one window
  // With two taps: each target pixel's weights of its window's first and second source pixel,
  // and whether most pixels come in runs of eight with one window (an eightfold enlargement).
  std::vector<float> first_weights, second_weights;
  bool runs_of_eight = false;

  explicit PairedTaps(const AxisTaps& columns, std::uint32_t source_length) : targets(columns.size()) {
    for (std::uint32_t i = 0; i < targets; ++i) span = std::max(span, columns.count(i));
    const std::uint32_t pairs = (targets + 1) / 2;
    start.resize(static_cast<std::size_t>(pairs) * 2);
    lanes.assign(static_cast<std::size_t>(pairs) * span * kLanes, 0.0f);
    for (std::uint32_t slot = 0; slot < pairs * 2; ++slot) {
      const std::uint32_t i = std::min(slot, targets - 1);
      const std::uint32_t window = std::min(columns.first[i], source_length - span);
      start[slot] = window;
      if (slot % 2 == 1 && window != start[slot - 1]) shared_starts = false;
      float* pair =
          lanes.data() + static_cast<std::size_t>(slot / 2) * span * kLanes + static_cast<std::size_t>(slot % 2) * 4;
      for (std::uint32_t k = 0; k < columns.count(i); ++k) {
        float* lane = pair + static_cast<std::size_t>(columns.first[i] - window + k) * kLanes;
        std::fill(lane, lane + 4, columns.weights[columns.begin[i] + k]);
      }
    }
    if (span == 2) {
      first_weights.assign(targets, 0.0f);
      second_weights.assign(targets, 0.0f);
      for (std::uint32_t i = 0; i < targets; ++i) {
        for (std::uint32_t k = 0; k < columns.count(i); ++k) {
          const std::uint32_t at = columns.first[i] - start[i] + k;
          (at == 0 ? first_weights : second_weights)[i] = columns.weights[columns.begin[i] + k];
        }
      }
      std::uint32_t in_runs = 0;
      for (std::uint32_t i = 0; i < targets;) {
        const std::uint32_t run = i + kLanes <= targets && start[i + kLanes - 1] == start[i] ? kLanes : 1;
        if (run > 1) in_runs += run;
        i += run;
      }
      runs_of_eight = in_runs * 4 >= targets * 3;
    }
  }
};

// A span known when the code is compiled.
template <std::uint32_t Taps>
using FixedSpan = std::integral_constant<std::uint32_t, Taps>;

// Horizontal pass over one float row of RGBA samples, rounding into 8-bit samples. Each lane
// adds its taps in order, as the scalar pass does (the first product starts the sum: 0 + w × v
// is w × v). `span` is a constant where the caller knows it, so that the tap loop unrolls; with
// `SharedStart` both pixels of every pair read the same source pixels, loaded once.
template <class Span, bool SharedStart>
[[gnu::always_inline]] inline void rgba_row_pairs(const float* row, const PairedTaps& columns, std::uint8_t* target,
                                                  Span span) {
  const float* lanes = columns.lanes.data();
  const std::uint32_t* start = columns.start.data();
  const std::uint32_t targets = columns.targets;
  for (std::uint32_t i = 0; i < targets; i += 2, lanes += static_cast<std::size_t>(span) * kLanes) {
    const float* first = row + static_cast<std::size_t>(start[i]) * 4;
    const float* second = row + static_cast<std::size_t>(start[i + 1]) * 4;
    // Tap k's weights times its two pixels, lane by lane.
    const auto tap = [&](std::uint32_t k, Floats8& product) {
      Floats4 low, high;
      std::memcpy(&low, first + static_cast<std::size_t>(k) * 4, sizeof low);
      if constexpr (SharedStart) {
        high = low;
      } else {
        std::memcpy(&high, second + static_cast<std::size_t>(k) * 4, sizeof high);
      }
      Floats8 weights;
      std::memcpy(&weights, lanes + static_cast<std::size_t>(k) * kLanes, sizeof weights);
      product = weights * __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    };
    Floats8 sum, product;
    tap(0, sum);
    for (std::uint32_t k = 1; k < span; ++k) {
      tap(k, product);
      sum += product;
    }
    if (i + 1 < targets) {
      store_samples<kLanes>(sum, target + static_cast<std::size_t>(i) * 4);
    } else {
      store_samples<4>(sum, target + static_cast<std::size_t>(i) * 4);
    }
  }
}

// An enlargement eight target pixels at a time where they read the same two source pixels, as
// most of an eightfold one's do: each channel of the two is broadcast once, the eight pixels'
// values are made channel by channel (the same two products, added in the same order, as the
// pairs make), and the rounded channels are put together into pixels with shifts. The other
// pixels go one at a time. Every pixel is also stored into `twin` where it is given. Only the
// first `Channels` bytes of each pixel are made (3: its colour); the others are left 0.
template <std::size_t Channels>
[[gnu::always_inline]] inline void enlarge_rgba_row(const float* row, const PairedTaps& columns, std::uint8_t* target,
                                                    std::uint8_t* twin) {
  constexpr bool kLittle = std::endian::native == std::endian::little;
  constexpr unsigned kShifts[RgbaImage::kBytesPerPixel] = {kLittle ? 0u : 24u, kLittle ? 8u : 16u, kLittle ? 16u : 8u,
                                                           kLittle ? 24u : 0u};
  const std::uint32_t* start = columns.start.data();
  const float* first_weights = columns.first_weights.data();
  const float* second_weights = columns.second_weights.data();
  const std::uint32_t targets = columns.targets;
  for (std::uint32_t i = 0; i < targets;) {
    const float* first = row + static_cast<std::size_t>(start[i]) * 4;
    const float* second = first + 4;
    std::uint8_t* pixel = target + static_cast<std::size_t>(i) * 4;
    if (i + kLanes <= targets && start[i + kLanes - 1] == start[i]) {
      Floats8 near, far;
      std::memcpy(&near, first_weights + i, sizeof near);
      std::memcpy(&far, second_weights + i, sizeof far);
      Words8 words = {};
      for (std::size_t c = 0; c < Channels; ++c) {
        Floats8 value = near * first[c];
        value += far * second[c];
        Ints8 rounded;
        round_to_samples(value, rounded);
        words |= __builtin_convertvector(rounded, Words8) << kShifts[c];
      }
      std::memcpy(pixel, &words, sizeof words);
      if (twin != nullptr) std::memcpy(twin + static_cast<std::size_t>(i) * 4, &words, sizeof words);
      i += kLanes;
    } else {
      for (std::size_t c = 0; c < RgbaImage::kBytesPerPixel; ++c) {
        float value = first_weights[i] * first[c];
        value += second_weights[i] * second[c];
        pixel[c] = c < Channels ? to_sample(value) : 0;
      }
      if (twin != nullptr) std::memcpy(twin + static_cast<std::size_t>(i) * 4, pixel, RgbaImage::kBytesPerPixel);
      ++i;
    }
  }
}

// The horizontal pass of one row into `target`.
VANTORE_PIXEL_LOOP void horizontal_rgba_row(const float* row, const PairedTaps& columns, std::uint8_t* target) {
  // An enlargement reads two source pixels for each target pixel, the same two for both of a
  // pair, and mostly for eight in a row, where it is eightfold (the privacy blur's).
  if (columns.runs_of_eight) return enlarge_rgba_row<RgbaImage::kBytesPerPixel>(row, columns, target, nullptr);
  if (columns.span == 2 && columns.shared_starts) {
    rgba_row_pairs<FixedSpan<2>, true>(row, columns, target, {});
  } else {
    // A shrink by up to 3.5 times (a screen to the main image's width) has a span of at most
    // 7, made a constant here; wider ones count their taps.
    switch (columns.span) {
      case 2: rgba_row_pairs<FixedSpan<2>, false>(row, columns, target, {}); break;
      case 3: rgba_row_pairs<FixedSpan<3>, false>(row, columns, target, {}); break;
      case 4: rgba_row_pairs<FixedSpan<4>, false>(row, columns, target, {}); break;
      case 5: rgba_row_pairs<FixedSpan<5>, false>(row, columns, target, {}); break;
      case 6: rgba_row_pairs<FixedSpan<6>, false>(row, columns, target, {}); break;
      case 7: rgba_row_pairs<FixedSpan<7>, false>(row, columns, target, {}); break;
      default: rgba_row_pairs<std::uint32_t, false>(row, columns, target, columns.span);
    }
  }
}

// The horizontal pass of one row of an enlargement into `target` and into `twin` (a copy the
// enlargement stores as it goes, instead of reading the row back). With `colour_only` the fourth
// byte of the pixels need not be made (the eightfold form leaves it 0).
VANTORE_PIXEL_LOOP void enlarged_row(const float* row, const PairedTaps& columns, bool colour_only,
                                     std::uint8_t* target, std::uint8_t* twin) {
  if (!columns.runs_of_eight) {
    horizontal_rgba_row(row, columns, target);
    std::copy_n(target, static_cast<std::size_t>(columns.targets) * RgbaImage::kBytesPerPixel, twin);
  } else if (colour_only) {
    enlarge_rgba_row<3>(row, columns, target, twin);
  } else {
    enlarge_rgba_row<RgbaImage::kBytesPerPixel>(row, columns, target, twin);
  }
}

// Horizontal pass over one float row, rounding into 8-bit samples. The channel count is a
// template parameter so that the common case (1) gets an unrolled inner loop.
template <std::uint32_t Channels>
void horizontal_row(const float* row, const AxisTaps& columns, std::uint8_t* target) {
  for (std::uint32_t i = 0; i < columns.size(); ++i) {
    float sum[Channels] = {};
    const float* pixel = row + static_cast<std::size_t>(columns.first[i]) * Channels;
    for (std::uint32_t k = columns.begin[i]; k < columns.begin[i + 1]; ++k, pixel += Channels) {
      const float weight = columns.weights[k];
      for (std::uint32_t c = 0; c < Channels; ++c) sum[c] += weight * pixel[c];
    }
    for (std::uint32_t c = 0; c < Channels; ++c) target[static_cast<std::size_t>(i) * Channels + c] = to_sample(sum[c]);
  }
}

void horizontal_row_any(const float* row, std::uint32_t channels, const AxisTaps& columns, std::uint8_t* target) {
  for (std::uint32_t i = 0; i < columns.size(); ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      float sum = 0.0f;
      const float* pixel = row + static_cast<std::size_t>(columns.first[i]) * channels + c;
      for (std::uint32_t k = columns.begin[i]; k < columns.begin[i + 1]; ++k, pixel += channels) {
        sum += columns.weights[k] * *pixel;
      }
      target[static_cast<std::size_t>(i) * channels + c] = to_sample(sum);
    }
  }
}

// The horizontal pass of one row of first-pass values into 8-bit samples.
void horizontal_pass(const float* row, std::uint32_t channels, const AxisTaps& columns, const PairedTaps* paired,
                     std::uint8_t* target) {
  if (paired != nullptr) {
    horizontal_rgba_row(row, *paired, target);
  } else if (channels == 1) {
    horizontal_row<1>(row, columns, target);
  } else {
    horizontal_row_any(row, channels, columns, target);
  }
}

// Rows of samples in memory, `stride` bytes apart.
class StoredRows {
 public:
  StoredRows(const std::uint8_t* samples, std::size_t stride) : samples_(samples), stride_(stride) {}
  explicit StoredRows(const PixelRows& rows) : StoredRows(rows.data, rows.stride) {}
  explicit StoredRows(const RgbaImage& image) : StoredRows(pixel_rows_of(image)) {}

  // Row y, for a pass that reads the rows in order; here they are all there already.
  const std::uint8_t* make(std::uint32_t y) const { return window(y); }
  // Row y, the rows below it following `stride()` bytes apart.
  const std::uint8_t* window(std::uint32_t y) const { return samples_ + static_cast<std::size_t>(y) * stride_; }
  std::size_t stride() const { return stride_; }

 private:
  const std::uint8_t* samples_;
  std::size_t stride_;
};

// Both passes, one target row at a time: `rows` maps the source height to the target height,
// `columns` the width. Only one row of floats is kept, so the memory beside the source and the
// result stays a few kilobytes and the row stays in the cache between the two passes.
// `out` holds the target's rows.size() × columns.size() × channels samples.
void separable_filter(const StoredRows& source, std::uint32_t width, std::uint32_t channels, const AxisTaps& rows,
                      const AxisTaps& columns, std::span<std::uint8_t> out) {
  const std::size_t row_length = static_cast<std::size_t>(width) * channels;
  const std::size_t out_stride = static_cast<std::size_t>(columns.size()) * channels;
  std::vector<float> row(row_length);
  std::optional<PairedTaps> paired;
  if (channels == RgbaImage::kBytesPerPixel) paired.emplace(columns, width);
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    vertical_row(source, rows, i, row_length, row.data());
    horizontal_pass(row.data(), channels, columns, paired ? &*paired : nullptr,
                    out.data() + static_cast<std::size_t>(i) * out_stride);
  }
}

// Resampling of the width × height pixels of `channels` samples in `source` into `out`, which
// already holds new_width × new_height × channels.
void resize_into(const StoredRows& source, std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                 std::uint32_t new_width, std::uint32_t new_height, std::span<std::uint8_t> out) {
  if (width == new_width && height == new_height) {
    const std::size_t row_length = static_cast<std::size_t>(width) * channels;
    for (std::uint32_t y = 0; y < height; ++y)
      std::copy_n(source.window(y), row_length, out.begin() + static_cast<std::ptrdiff_t>(y * row_length));
  } else if (width == 0 || height == 0 || out.empty()) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
  } else {
    separable_filter(source, width, channels, triangle_taps(height, new_height), triangle_taps(width, new_width), out);
  }
}

}  // namespace

std::vector<std::uint8_t> resize_samples(std::span<const std::uint8_t> samples, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t channels, std::uint32_t new_width,
                                         std::uint32_t new_height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(new_width) * new_height * channels);
  resize_into(StoredRows(samples.data(), static_cast<std::size_t>(width) * channels), width, height, channels,
              new_width, new_height, out);
  return out;
}

std::vector<std::uint8_t> resize_reduced(const RgbaImage& image, RowReduction reduce, std::uint32_t new_width,
                                         std::uint32_t new_height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(new_width) * new_height);
  const ResizeTarget target{new_width, new_height, reduce, out};
  resize_together(pixel_rows_of(image), std::span(&target, 1));
  return out;
}

namespace {

// What a streamed resize works out once for one target.
struct StreamedTarget {
  const ResizeTarget* target;
  AxisTaps rows;
  AxisTaps columns;
  std::optional<PairedTaps> paired;  // for RGBA targets
  std::size_t row_length;            // first-pass values per target row
  std::size_t out_stride;
  std::uint32_t slots = 1;  // target rows open at once, at most: a reduced target's rows of sums

  StreamedTarget(const ResizeTarget& t, std::uint32_t width, std::uint32_t height)
      : target(&t),
        rows(triangle_taps(height, t.new_height)),
        columns(triangle_taps(width, t.new_width)),
        row_length(static_cast<std::size_t>(width) * (t.reduce != nullptr ? 1 : RgbaImage::kBytesPerPixel)),
        out_stride(static_cast<std::size_t>(t.new_width) * (t.reduce != nullptr ? 1 : RgbaImage::kBytesPerPixel)) {
    if (t.reduce == nullptr) paired.emplace(columns, width);
    // Rows open in order and close in order (both ends of their windows grow with the row),
    // so the rows open beside row i are those after it that start before it ends.
    for (std::uint32_t i = 0, j = 0; i < rows.size(); ++i) {
      j = std::max(j, i);
      while (j < rows.size() && rows.first[j] < end(i)) ++j;
      slots = std::max(slots, j - i);
    }
  }

  // One past the last source row that target row i reads.
  std::uint32_t end(std::uint32_t i) const { return rows.first[i] + rows.count(i); }
};

// The most source rows an RGBA target row reads: how far back a streamed resize reaches.
std::uint32_t widest_rgba_window(std::span<const StreamedTarget> targets) {
  std::uint32_t widest = 1;
  for (const StreamedTarget& target : targets)
    if (target.paired) widest = std::max(widest, widest_window(target.rows));
  return widest;
}

// The rows of `small` enlarged to width × height, the same bits as resize_image gives, made one
// at a time (in order, from the top) into a ring that keeps the last `kept` of them. Every row is
// kept twice, `kept` rows apart, so that any `kept` rows in a row lie one after the other. With
// `colour_only`, only the first three bytes of each pixel are sure to be those bits.
class EnlargedRows {
 public:
  EnlargedRows(const RgbaImage& small, std::uint32_t width, std::uint32_t height, std::uint32_t kept, bool colour_only)
      : small_(small),
        rows_(triangle_taps(small.height, height)),
        paired_(triangle_taps(small.width, width), small.width),
        stride_(static_cast<std::size_t>(width) * RgbaImage::kBytesPerPixel),
        kept_(kept),
        sums_(static_cast<std::size_t>(small.width) * RgbaImage::kBytesPerPixel),
        colour_only_(colour_only),
        ring_(2 * static_cast<std::size_t>(kept) * stride_) {}

  const std::uint8_t* make(std::uint32_t y) {
    vertical_row(small_, rows_, y, sums_.size(), sums_.data());
    std::uint8_t* row = ring_.data() + (y % kept_) * stride_;
    enlarged_row(sums_.data(), paired_, colour_only_, row, row + kept_ * stride_);
    return row;
  }
  // Row y, one of the last `kept` made, and the rows made after it.
  const std::uint8_t* window(std::uint32_t y) const { return ring_.data() + (y % kept_) * stride_; }
  std::size_t stride() const { return stride_; }

 private:
  StoredRows small_;
  AxisTaps rows_;
  PairedTaps paired_;
  std::size_t stride_;
  std::uint32_t kept_;
  std::vector<float> sums_;
  bool colour_only_;
  std::vector<std::uint8_t> ring_;
};

// Walks the source rows the targets read, top to bottom, each made once by `source`. A reduced
// target reduces each row once and adds it to the sums of its open rows. An RGBA target makes
// each of its rows, through the register-blocked vertical pass, as soon as that row's last source
// row has come: the rows it reads came a moment ago, for it or for another target, and are still
// in the cache (or in the source's ring). The frame thus comes from memory once, however many
// targets it feeds.
template <class Rows>
void stream_rows(Rows& source, std::uint32_t width, std::span<const StreamedTarget> targets) {
  struct Open {
    std::uint32_t done = 0;  // rows [done, next) are open: started and not yet finished
    std::uint32_t next = 0;
    std::vector<float> sums;
  };
  std::vector<Open> open(targets.size());
  std::uint32_t top = std::numeric_limits<std::uint32_t>::max(), bottom = 0;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const StreamedTarget& target = targets[k];
    if (!target.paired) open[k].sums.resize(target.slots * target.row_length);
    if (target.rows.size() == 0) continue;
    top = std::min(top, target.rows.first[0]);
    bottom = std::max(bottom, target.end(target.rows.size() - 1));
  }
  std::vector<float> row(static_cast<std::size_t>(width) * RgbaImage::kBytesPerPixel);
  std::vector<std::uint8_t> line(width);

  for (std::uint32_t y = top; y < bottom; ++y) {
    const std::uint8_t* made = source.make(y);
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const AxisTaps& rows = targets[k].rows;
      while (open[k].next < rows.size() && rows.first[open[k].next] <= y) ++open[k].next;
    }
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const StreamedTarget& target = targets[k];
      Open& own = open[k];
      if (target.paired || own.done == own.next) continue;
      target.target->reduce(made, width, line.data());
      for (std::uint32_t i = own.done; i < own.next; ++i) {
        float* sums = own.sums.data() + (i % target.slots) * target.row_length;
        if (y == target.rows.first[i]) std::fill_n(sums, target.row_length, 0.0f);
        // The tap of source row y in target row i.
        const float tap = target.rows.weights[target.rows.begin[i] + (y - target.rows.first[i])];
        add_weighted_row(sums, line.data(), target.row_length, tap);
      }
    }
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const StreamedTarget& target = targets[k];
      Open& own = open[k];
      for (; own.done < own.next && target.end(own.done) <= y + 1; ++own.done) {
        std::uint8_t* out = target.target->out.data() + static_cast<std::size_t>(own.done) * target.out_stride;
        if (target.paired) {
          vertical_row(source, target.rows, own.done, target.row_length, row.data());
          horizontal_rgba_row(row.data(), *target.paired, out);
        } else {
          horizontal_row<1>(own.sums.data() + (own.done % target.slots) * target.row_length, target.columns, out);
        }
      }
    }
  }
}

void gaussian_blur_into(const RgbaImage& image, RgbaImage& out) {
  out.reshape(image.width, image.height);
  if (image.width == 0 || image.height == 0) return;
  separable_filter(StoredRows(image), image.width, RgbaImage::kBytesPerPixel, gaussian_taps(image.height),
                   gaussian_taps(image.width), out.pixels);
}

// The first two steps of the privacy blur: the picture shrunk and blurred, in `scratch`.
void shrink_and_blur(const PixelRows& picture, BlurScratch& scratch) {
  const auto shrunk = [](std::uint32_t length) { return length < kBlurShrinkFactor ? 1u : length / kBlurShrinkFactor; };
  const std::uint32_t width = shrunk(picture.width), height = shrunk(picture.height);
  scratch.shrunk.reshape(width, height);
  resize_into(StoredRows(picture), picture.width, picture.height, RgbaImage::kBytesPerPixel, width, height,
              scratch.shrunk.pixels);
  gaussian_blur_into(scratch.shrunk, scratch.blurred);
}

}  // namespace

void resize_together(const PixelRows& picture, std::span<const ResizeTarget> targets) {
  const std::uint32_t width = picture.width, height = picture.height;
  const StoredRows source(picture);
  std::vector<StreamedTarget> streamed;
  streamed.reserve(targets.size());
  for (const ResizeTarget& target : targets) {
    if (width == 0 || height == 0 || target.out.empty()) {
      std::fill(target.out.begin(), target.out.end(), std::uint8_t{0});
    } else if (width == target.new_width && height == target.new_height) {
      if (target.reduce == nullptr) {
        resize_into(source, width, height, RgbaImage::kBytesPerPixel, width, height, target.out);
      } else {
        for (std::uint32_t y = 0; y < height; ++y)
          target.reduce(source.window(y), width, target.out.data() + static_cast<std::size_t>(y) * width);
      }
    } else {
      streamed.emplace_back(target, width, height);
    }
  }
  if (!streamed.empty()) stream_rows(source, width, streamed);
}

void resize_blurred_together(const PixelRows& picture, BlurScratch& scratch, std::span<const ResizeTarget> targets) {
  // The blur of a picture without pixels has none either.
  if (picture.width == 0 || picture.height == 0) return resize_together(picture, targets);
  shrink_and_blur(picture, scratch);
  std::vector<StreamedTarget> streamed;
  streamed.reserve(targets.size());
  // A target of the picture's own size goes through the filter too: its taps are single weights
  // of 1, which give every sample back unchanged, as a copy would.
  for (const ResizeTarget& target : targets)
    if (!target.out.empty()) streamed.emplace_back(target, picture.width, picture.height);
  // A frame's unused fourth byte is not enlarged: nothing made from it is kept.
  EnlargedRows rows(scratch.blurred, picture.width, picture.height, widest_rgba_window(streamed),
                    picture.order == ChannelOrder::kBgrx);
  stream_rows(rows, picture.width, streamed);
}

RgbaImage resize_image(const RgbaImage& image, std::uint32_t new_width, std::uint32_t new_height) {
  RgbaImage out;
  resize_image_into(image, new_width, new_height, out);
  return out;
}

void resize_image_into(const RgbaImage& image, std::uint32_t new_width, std::uint32_t new_height, RgbaImage& out) {
  out.reshape(new_width, new_height);
  resize_into(StoredRows(image), image.width, image.height, RgbaImage::kBytesPerPixel, new_width, new_height,
              out.pixels);
}

RgbaImage gaussian_blur(const RgbaImage& image) {
  RgbaImage out;
  gaussian_blur_into(image, out);
  return out;
}

RgbaImage privacy_blur(const RgbaImage& image) {
  BlurScratch scratch;
  RgbaImage out;
  privacy_blur_into(image, scratch, out);
  return out;
}

void privacy_blur_into(const RgbaImage& image, BlurScratch& scratch, RgbaImage& out) {
  shrink_and_blur(pixel_rows_of(image), scratch);
  resize_image_into(scratch.blurred, image.width, image.height, out);
}

}  // namespace vantore
